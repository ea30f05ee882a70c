#!/usr/bin/env bash
# ocumend on the annotated real flash photographs, run as a user runs it (no landmarks file, the
# shipped configuration), judged eye by eye by tools/quality/real_photos.py:
#  - every run exits 0;
#  - at least 95 % of the red pupils of the faces it finds are treated;
#  - no control photo, dark pupil or other eye not to treat changes by a byte;
#  - no pixel farther than 4 r from every eye changes (JPEG: only inside re-encoded blocks that
#    reach that zone, by at most 20 levels);
#  - every photo where nothing is treated gets a line saying why after its summary;
#  - the treated eyes are clean: today 25 of 39; the floor held here is 60 % with at most one
#    eye plainly red, short of the goal of 90 % and none (docs/quality.md says which and why).
#    It was 65 % of 28 before the tool found faces with eyes from 12 pixels: of the five small
#    pupils it treats since then, every pixel of each disc changes, yet after the library's
#    recolouring two keep a redness of 1.32 and 1.34 and one keeps 15 % of its pixels red.
#    The eye-pair finder then brought in the six eyes of the close-ups and the cut face, three
#    of them clean (the large dilated pupils of the others keep a red rim): 24 of 39; with the
#    pointed eyes' lid fit, which the eye-pair finder's records share, paul_macro's right eye
#    too: 25 of 39.
# The same goals hold with --eye X,Y at every red pupil's annotated centre, as a user pointing
# at the eyes: there 39 of 40 are treated and 25 of them clean (docs/pointed-eyes.md), and no
# point may change a control or a far pixel.
#
#   bash real_redeye_photos.sh <bindir> <srcdir>
#
# The set lies beside the project (../shared/redeye-photos, or OCU_REDEYE_PHOTOS) and is never
# copied into it; without it, or without the face finder, the test is skipped.
set -euo pipefail
bin=$1
src=$2
. "$(dirname "$0")/lib/real_photos.sh"
need_real_photo_run "$bin" "$src"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$py" "$src/tools/quality/real_photos.py" --corpus "$set_dir" --tool "$tool" \
  --config "$src/config/default.json" --json "$out/figures.json" --check \
  --min-clean 0.60 --max-plainly-red 1 >"$out/table.md"
tail -n 14 "$out/table.md"
"$py" "$src/tools/quality/real_photos.py" --corpus "$set_dir" --tool "$tool" \
  --config "$src/config/default.json" --eye-at-annotations --json "$out/pointed.json" --check \
  --min-clean 0.60 --max-plainly-red 1 >"$out/pointed.md"
echo "With --eye at the annotated centres:"
tail -n 14 "$out/pointed.md"
