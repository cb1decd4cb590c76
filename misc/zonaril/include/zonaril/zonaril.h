#pragma once
/* The whole C interface of the time-zone library. */
#include "zonaril/Calendar.h"
#include "zonaril/DList.h"
#include "zonaril/TimeConv.h"
#include "zonaril/WinZones.h"
#include "zonaril/Zone.h"
