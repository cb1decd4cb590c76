#pragma once
// The device connection as the device sees it (see connection/) and the
// PROFIBUS automatic mode.
#include "KorQDev/connection/KorQAutoMode.h"
#include "KorQDev/connection/KorQDevConnection.h"
