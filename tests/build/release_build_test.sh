#!/usr/bin/env bash
# A build made the ordinary way (cmake -DCMAKE_BUILD_TYPE=Release, no project options) must not
# turn warnings into errors, and the sources known to trip a compiler's optimiser-driven warnings
# must compile without any at Release's optimisation.
# Usage: release_build_test.sh <source dir> <scratch dir>
set -euo pipefail
src="${1:?source dir}"
dir="${2:?scratch dir}"
rm -rf "$dir"
cmake -S "$src" -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release >"$dir.configure.log" 2>&1 || {
  cat "$dir.configure.log" >&2; exit 1; }
fail=0
if ! grep -qx 'KVC_WERROR:BOOL=OFF' "$dir/CMakeCache.txt"; then
  echo "FAIL: KVC_WERROR is not off by default" >&2; fail=1
fi
if grep -q -- '-Werror' "$dir/compile_commands.json"; then
  echo "FAIL: -Werror in a default build:" >&2
  grep -m 3 -o -- '-Werror[^ ]*' "$dir/compile_commands.json" >&2; fail=1
fi
# GCC 12 reports -Wrestrict inside libstdc++ for strings put together here at -O3.
out=$(make -C "$dir/Src/FFEncoder" MediaInput.cpp.o 2>&1) || { echo "$out" >&2; exit 1; }
if grep -q 'warning:' <<<"$out"; then
  echo "FAIL: warnings in a Release build of MediaInput.cpp:" >&2
  echo "$out" >&2; fail=1
fi
rm -rf "$dir" "$dir.configure.log"
[ "$fail" = 0 ] && echo "Release build: no -Werror by default, MediaInput.cpp without warnings"
exit "$fail"
