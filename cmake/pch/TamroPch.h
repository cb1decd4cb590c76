// The configuration framework's most included headers, precompiled (ZEL_PCH).
#pragma once
#include "ZelStdPch.h"
#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgDlg.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "platform/res/ResourceChain.h"
#include "Util/Log.h"
