#!/usr/bin/env bash
# Builds the suite and starts the main program KorQPar; the arguments go to
# it (a device file such as korvalq/KorvalQ_DLL/samples/Messplatz.kqd,
# --help, --version).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEL_BUILD_BENCH=ON
exec "$top/build/release/bin/KorQPar" "$@"
