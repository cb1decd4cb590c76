#include "Tamro32/dev/TvDevice.h"

// TvDevice has no code of its own; this unit keeps its vtable's home with the
// library.
