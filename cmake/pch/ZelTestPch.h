// The test programs' precompiled headers (ZEL_PCH).
#pragma once
#include "ZelStdPch.h"
#include <gtest/gtest.h>
