#pragma once
// The crash test of a measuring point's configuration save, with the number
// of kills as a parameter (a few in the io tests, many under the label "long").
namespace varnistest {

// Kills a writer that stores and saves one set after another `kills` times
// at random moments; after each kill the file must be exactly the last
// confirmed version or the one after it, and load.
void RunMeasuringPointCrashTest(int kills);

} // namespace varnistest
