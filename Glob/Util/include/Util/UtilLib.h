#pragma once
// Start and stop of the utility library. Start runs by itself on first use;
// a program may call it earlier. Stop leaves the shared logging table.
void ZelUtilStartup();
void ZelUtilShutdown();
