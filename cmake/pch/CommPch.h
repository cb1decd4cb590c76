// The communication library's most included headers, precompiled (ZEL_PCH).
#pragma once
#include "ZelStdPch.h"
#include "Comm/CommResults.h"
#include "Comm/Overlapped.h"
#include "Comm/Port.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
