#!/usr/bin/env bash
# Files compiled for AVX2 (*_avx2.cpp) define no weak or unique symbols: such a symbol, an inline
# function of a shared header emitted out of line, could be chosen by the linker for the baseline
# code too and run AVX2 instructions on a processor without them. Elsewhere than x86-64 there is
# nothing to check.
set -euo pipefail
bin=$1
objects=$(find "$bin" -name '*_avx2.cpp.o' | sort)
if [ -z "$objects" ]; then
  echo "no AVX2 objects (not an x86-64 build)"
  exit 0
fi
bad=0
for o in $objects; do
  # DW.ref.__gxx_personality_v0 is the exception-handling personality, the same in every file.
  weak=$(nm -C --defined-only "$o" | awk '$2 ~ /^[WVu]$/' | grep -v 'DW.ref.__gxx_personality_v0' || true)
  if [ -n "$weak" ]; then
    echo "$o defines weak or unique symbols:"
    echo "$weak"
    bad=1
  fi
done
exit $bad
