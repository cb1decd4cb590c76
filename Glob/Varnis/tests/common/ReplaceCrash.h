#pragma once
// The crash test of ReplaceFileAtomically, with the number of kills as a
// parameter (a few in the io tests, many under the label "long").
namespace varnistest {

// Kills a writer that replaces one file over and over `kills` times at
// random moments; after each kill the file must be exactly the version
// before the writer's last confirmed one, that one, or the next.
void RunReplaceCrashTest(int kills);

} // namespace varnistest
