#!/usr/bin/env bash
# Writes one PNG with two spectrograms of the demo voice: as synthesised, and
# through the effect at pitch 140 %, timbre 120 % (`quenlith demo` makes both
# files). sox draws each spectrogram, ImageMagick stacks them.
# Usage: spectrogram.sh [RELEASE_BUILD_DIR] [OUTPUT_PNG]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out=$(realpath -m "${2:-docs/spectrogram.png}")
quenlith="$build/bin/quenlith"
[ -x "$quenlith" ] || { echo "spectrogram.sh: $quenlith missing (make release)" >&2; exit 1; }
for tool in sox convert; do
  command -v "$tool" >/dev/null || { echo "spectrogram.sh: $tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlith-spectrogram.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$quenlith" demo "$work/demo" >/dev/null

# Resampled to 16 kHz so that the picture shows 0 to 8 kHz, where the
# voice's harmonics and formants are.
draw() {  # WAV TITLE PNG
  sox "$1" -n rate 16k spectrogram -x 800 -y 257 -z 80 -t "$2" -o "$3"
}
draw "$work/demo/original.wav" "Demo voice, unprocessed" "$work/before.png"
draw "$work/demo/both.wav" "Quenlith, pitch 140 %, timbre 120 %" "$work/after.png"

mkdir -p "$(dirname "$out")"
# No time stamps in the file, so that the same audio gives the same bytes.
convert "$work/before.png" "$work/after.png" -append -strip \
        -define png:exclude-chunks=date,time "$out"
echo "wrote $out"
