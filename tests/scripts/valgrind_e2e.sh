#!/usr/bin/env bash
# The end-to-end and public-interface test programs under memcheck: no invalid read or write,
# no use of uninitialised values, no definite or possible leak.
#
#   bash valgrind_e2e.sh <bindir> <srcdir>
#
# Skipped where memcheck cannot or need not run: without valgrind, in a sanitizer tree (its
# runtime and memcheck both take over the allocator), and for programs built for another
# machine (run under an emulator).
set -euo pipefail
bin=$1

if ! command -v valgrind >/dev/null; then
  echo "skipped: valgrind not found"
  exit 0
fi
. "$(dirname "$0")/lib/plain_tree.sh"
skip_unless_plain_tree "$bin"

# The api heap test is left out: it counts the heap with an allocator of its own, which memcheck
# replaces, so its figures would be void there.
programs=()
for p in "$bin"/bin/e2e_*_test "$bin"/bin/api_*_test; do
  [ -x "$p" ] || continue
  [ "$(basename "$p")" = api_process_heap_test ] && continue
  programs+=("$p")
done
if [ ${#programs[@]} -eq 0 ]; then
  echo "no end-to-end or api test programs in $bin/bin"
  exit 1
fi

machine() { readelf -h "$1" 2>/dev/null | sed -n 's/^ *Machine: *//p'; }
if [ "$(machine "${programs[0]}")" != "$(machine "$(command -v readelf)")" ]; then
  echo "skipped: cross build ($(machine "${programs[0]}") programs)"
  exit 0
fi

# A private temporary directory: the fixtures name their directories after the test, and the
# same test may be running at this moment outside memcheck.
work=$(mktemp -d "${TMPDIR:-/tmp}/valgrind_e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TEST_TMPDIR=$work

status=0
for p in "${programs[@]}"; do
  name=$(basename "$p")
  log="$work/$name.memcheck"
  start=$SECONDS
  if valgrind --tool=memcheck --leak-check=full --error-exitcode=1 --log-file="$log" \
       "$p" --gtest_brief=1 >"$work/$name.out" 2>&1; then
    echo "$name: clean ($((SECONDS - start)) s)"
  else
    status=1
    echo "$name: FAILED under memcheck"
    tail -n 40 "$work/$name.out"
    grep -v '^==[0-9]*== *$' "$log" | tail -n 60
  fi
done
exit $status
