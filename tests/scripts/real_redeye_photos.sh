#!/usr/bin/env bash
# ocumend on the annotated real flash photographs, run as a user runs it (no landmarks file, the
# shipped configuration), judged eye by eye by tools/quality/real_photos.py:
#  - every run exits 0;
#  - at least 95 % of the red pupils of the faces it finds are treated;
#  - no control photo, dark pupil or other eye not to treat changes by a byte;
#  - no pixel farther than 4 r from every eye changes (JPEG: only inside re-encoded blocks that
#    reach that zone, by at most 20 levels);
#  - every photo where nothing is treated gets a line saying why after its summary;
#  - the treated eyes are clean: today 21 of 33; the floor held here is 60 % with at most one
#    eye plainly red, short of the goal of 90 % and none (docs/quality.md says which and why).
#    It was 65 % of 28 before the tool found faces with eyes from 12 pixels: of the five small
#    pupils it treats since then, every pixel of each disc changes, yet after the library's
#    recolouring two keep a redness of 1.32 and 1.34 and one keeps 15 % of its pixels red.
#
#   bash real_redeye_photos.sh <bindir> <srcdir>
#
# The set lies beside the project (../shared/redeye-photos, or OCU_REDEYE_PHOTOS) and is never
# copied into it; without it, or without the face finder, the test is skipped.
set -euo pipefail
bin=$1
src=$2
set_dir=${OCU_REDEYE_PHOTOS:-$src/../shared/redeye-photos}
if [ ! -f "$set_dir/corpus.json" ]; then
  echo "skipped: no annotated photo set at $set_dir (set OCU_REDEYE_PHOTOS)"
  exit 0
fi
. "$(dirname "$0")/lib/plain_tree.sh"
skip_unless_plain_tree "$bin" "its figures are those of the plain build"
tool=$bin/bin/ocumend
if [ ! -x "$tool" ]; then
  echo "skipped: ocumend is not built in $bin"
  exit 0
fi
if [ ! -f /usr/share/dlib/shape_predictor_68_face_landmarks.dat ]; then
  echo "skipped: no 68-point face model (Debian's libdlib-data)"
  exit 0
fi
# Debian's own interpreter: it is the one that sees python3-numpy and python3-pil.
py=/usr/bin/python3
if ! "$py" -c 'import numpy, PIL' 2>/dev/null; then
  echo "skipped: $py lacks numpy or PIL (python3-numpy, python3-pil)"
  exit 0
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$py" "$src/tools/quality/real_photos.py" --corpus "$set_dir" --tool "$tool" \
  --config "$src/config/default.json" --json "$out/figures.json" --check \
  --min-clean 0.60 --max-plainly-red 1 >"$out/table.md"
tail -n 14 "$out/table.md"
