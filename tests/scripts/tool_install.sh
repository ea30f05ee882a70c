#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, moves the prefix elsewhere (the tree must be
# relocatable), and builds and runs tiny consumers against it: one through the CMake package,
# one through pkg-config; then runs the installed tools, which must find the installed
# configuration and libraries.
# Usage: tool_install.sh BINARY_DIR SOURCE_DIR
set -euo pipefail
BIN=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "tool_install: $*" >&2; exit 1; }

cmake --install "$BIN" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
P=$(cd "$work/prefix" && pwd -P)
for f in lib/liborva_ocumend.so lib/liborvalog.so lib/liborva_algo_utils.so \
         include/orva_ocumend_api.h include/orva_image_types.h \
         share/orva_ocumend/default.json \
         lib/cmake/OrvaOcumend/OrvaOcumendConfig.cmake \
         lib/cmake/OrvaOcumend/OrvaOcumendConfigVersion.cmake \
         lib/pkgconfig/orva_ocumend.pc; do
  [ -f "$P/$f" ] || fail "missing $f"
done

cache() { sed -n "s/^$1:[A-Z]*=//p" "$BIN/CMakeCache.txt"; }
CC=$(cache CMAKE_C_COMPILER)
flags=""
# A sanitizer-built library needs its runtime loaded first: build the consumers the same way.
if [ "$(cache OCU_SANITIZE)" = "ON" ]; then flags="-fsanitize=address,undefined"; fi

mkdir -p "$work/consumer"
cat >"$work/consumer/main.c" <<'EOF'
/* Uses the installed library as a camera application would, from C. */
#include <stdio.h>
#include <string.h>

#include "orva_ocumend_api.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  OrvaOcumendVersion v = orvaOcumendGetVersion();
  OrvaOcumendInitParam param = {7, 0, argv[1], ""};
  OcumendHandle h = orvaOcumendInit(&param);
  if (!h) return 3;
  static unsigned char src[64 * 64 * 3 / 2], dst[sizeof src];
  for (size_t i = 0; i < sizeof src; ++i) src[i] = (unsigned char)(i * 7u);
  OImage s = {kOIFormatNV21, 64, 64, {src, src + 64 * 64, NULL, NULL}, {64, 64, 0, 0}};
  OImage d = {kOIFormatNV21, 64, 64, {dst, dst + 64 * 64, NULL, NULL}, {64, 64, 0, 0}};
  OLandmarkWithFaceNum faces = {0, 0, NULL};
  int rc = orvaOcumendProcess(h, &faces, &s, &d);
  orvaOcumendUninit(h);
  if (rc != 0 || memcmp(src, dst, sizeof src) != 0) return 4;
  printf("consumer ok %s\n", v.versionText);
  return 0;
}
EOF
cat >"$work/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(consumer C)
find_package(OrvaOcumend 0.2 REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE OrvaOcumend::orva_ocumend)
EOF

cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja -DCMAKE_C_COMPILER="$CC" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$P" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
out=$("$work/consumer/build/consumer" "$P/share/orva_ocumend/default.json")
[ "$out" = "consumer ok orva_ocumend v0.2.53" ] || fail "CMake consumer printed '$out'"

export PKG_CONFIG_PATH="$P/lib/pkgconfig"
[ "$(pkg-config --modversion orva_ocumend)" = "0.2.53" ] || fail "pkg-config version"
# shellcheck disable=SC2046
"$CC" $flags "$work/consumer/main.c" -o "$work/consumer/pc_consumer" $(pkg-config --cflags --libs orva_ocumend)
out=$("$work/consumer/pc_consumer" "$P/share/orva_ocumend/default.json")
[ "$out" = "consumer ok orva_ocumend v0.2.53" ] || fail "pkg-config consumer printed '$out'"

if [ -x "$BIN/bin/ocumend" ]; then
  [ -x "$P/bin/ocumend" ] && [ -x "$P/bin/ocumend-sample" ] || fail "tools not installed"
  "$P/bin/ocumend" --version | grep -q "orva_ocumend v0.2.53" || fail "installed ocumend --version"
  man="$P/share/man/man1/ocumend.1"
  [ -f "$man" ] || fail "the manual page share/man/man1/ocumend.1 is not installed"
  # The page renders without a warning where a formatter is installed.
  if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$man" 2>&1) || fail "groff cannot render ocumend.1"
    [ -z "$warnings" ] || fail "groff warns on ocumend.1: $warnings"
  elif command -v man >/dev/null; then
    warnings=$(man -l "$man" 2>&1 >/dev/null) || fail "man cannot render ocumend.1"
    [ -z "$warnings" ] || fail "man warns on ocumend.1: $warnings"
  fi
  (cd "$work" && "$P/bin/ocumend-sample" s.png s.json >/dev/null)
  # Without --config the installed program takes the installed configuration.
  log=$(cd "$work" && "$P/bin/ocumend" --debug-level 3 -l s.json s.png out.png 2>&1 >/dev/null)
  grep -qF "Init::pathJson = $P/share/orva_ocumend/default.json" <<<"$log" ||
    fail "installed ocumend did not use the installed configuration"
  [ -s "$work/out.png" ] || fail "installed ocumend wrote no output"
fi
echo "tool_install: ok"
