// The archive's most included headers, precompiled (ZEL_PCH).
#pragma once
#include "ZelStdPch.h"
#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisException.h"
#include "Varnis/VarnisFile.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"
#include "Varnis/samples/VarnisSample.h"
#include "Util/Log.h"
