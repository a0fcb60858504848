#!/usr/bin/env bash
# The main job of `make run`: what the built module reports about itself.
set -euo pipefail
build=${1:-build/release}
exec "$build/bin/quenlith_info"
