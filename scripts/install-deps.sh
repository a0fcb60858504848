#!/usr/bin/env bash
# Installs the Debian packages that `make run` and `make test` need, when missing;
# with --quality also those of the quality benchmark (`make bench-quality`).
# As root it uses apt-get directly, otherwise sudo; without either it prints the
# command to run and stops.
set -euo pipefail

packages=(cmake g++ make pkg-config googletest libgtest-dev libbenchmark-dev
          libsndfile1-dev libfftw3-dev
          g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 xvfb xauth
          imagemagick locales
          lv2-dev sordi lilv-utils liblilv-dev ladspa-sdk sox
          audacity xdotool procps
          clang libclang-rt-14-dev soundstretch groff-base
          python3-numpy rubberband-lv2 lv2file
          gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
          jackd2 libjack-jackd2-dev jalv pipewire pipewire-bin wireplumber dbus-daemon
          ardour)
# The quality benchmark: voices, the peers it is compared with, an F0 tracker
# and the measures' numerics (Debian's /usr/bin/python3).
if [ "${1:-}" = "--quality" ]; then
  packages+=(espeak-ng rubberband-cli aubio-tools praat python3-numpy python3-scipy python3-matplotlib)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# A decimal-comma locale, so that the tests can prove numbers are written in
# the classic form whatever locale the process has set.
need_locale=0
locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' || need_locale=1
[ ${#missing[@]} -eq 0 ] && [ $need_locale -eq 0 ] && exit 0

need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  run=(sudo)
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run as root:" >&2
  [ $need_i386 -eq 1 ] && echo "  dpkg --add-architecture i386" >&2
  [ ${#missing[@]} -gt 0 ] && echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  [ $need_locale -eq 1 ] && echo "  localedef -i de_DE -f UTF-8 de_DE.UTF-8" >&2
  exit 1
fi

if [ ${#missing[@]} -gt 0 ]; then
  [ $need_i386 -eq 1 ] && "${run[@]}" dpkg --add-architecture i386
  export DEBIAN_FRONTEND=noninteractive
  "${run[@]}" apt-get update -q
  "${run[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ $need_locale -eq 1 ]; then
  "${run[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: could not generate de_DE.UTF-8; the locale test will be skipped" >&2
fi
