// The device library's most included headers, precompiled (ZEL_PCH).
#pragma once
#include "ZelStdPch.h"
#include "KorQDev/KorQDev.h"
#include "KorQDev/device/KorDevice.h"
#include "KorQDev/connection/KorQDevConnection.h"
#include "Tamro32/dlg/DataExchange.h"
#include "Tamro32/ini/IniValues.h"
#include "Util/Log.h"
#include "Comm/Port.h"
