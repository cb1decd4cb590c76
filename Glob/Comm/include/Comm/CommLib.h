#pragma once
// Start and stop of the communication library. Loading starts nothing;
// objects set up what they need on first use.
#include <string>

// Releases what the library's classes loaded or created at run time and
// that outlives single ports. Only the first call does anything; the
// library must not be used afterwards.
void ReleaseCommAPI();

// Full path of the library file (port scripts are looked up beside it).
const std::string& GetCommModulePath();
