#include "Comm/Overlapped.h"

COverlapped::COverlapped() = default;
