#!/usr/bin/env bash
# Checks that the module exports exactly the entry points of plugin/exports.txt.
# Usage: check-exports.sh MODULE EXPORTS_TXT
set -euo pipefail
module=$1
list=$2
expected=$(grep -E '^[A-Za-z_]' "$list" | sort)
case "$module" in
  *.dll)
    actual=$(i686-w64-mingw32-objdump -p "$module" |
             sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/{/Table/d;s/^.*\] //p}' | sort) ;;
  *)
    actual=$(nm -D --defined-only "$module" | awk '{print $3}' | grep -v '^$' | sort) ;;
esac
if [ "$expected" != "$actual" ]; then
  echo "exports of $module differ from $list:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "$module exports exactly: $(echo $actual)"
