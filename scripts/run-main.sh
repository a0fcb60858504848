#!/usr/bin/env bash
# The main job of `make run`: the command-line host makes its demo, a
# synthetic voice and processed versions of it, as WAV files in demo-out/.
set -euo pipefail
build=${1:-build/release}
exec "$build/bin/quenlith" demo "${2:-demo-out}"
