#!/usr/bin/env bash
# Builds the suite and starts the main program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" "$top/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
program="$top/build/release/bin/KorQPar"
if [ -x "$program" ]; then
  exec "$program" "$@"
fi
echo "Built every library into $top/build/release/bin; the main program (KorQPar) does not exist yet."
