// The Qt test programs' precompiled headers (ZEL_PCH).
#pragma once
#include "ZelQtPch.h"
#include "ZelTestPch.h"
#include <QTest>
