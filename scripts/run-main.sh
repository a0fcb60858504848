#!/usr/bin/env bash
# The main job of `make run`: the command-line host makes its demo, a
# synthetic voice and processed versions of it, as WAV files in demo-out/.
set -euo pipefail
build=${1:-build/release}
if [ ! -x "$build/bin/quenlith" ]; then
  echo "run-main: $build/bin/quenlith was not built (it needs libsndfile: pkg-config sndfile)" >&2
  exit 1
fi
exec "$build/bin/quenlith" demo "${2:-demo-out}"
