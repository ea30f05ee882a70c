#!/usr/bin/env bash
# ocumend on copies of the annotated real flash photographs stored turned with the EXIF
# orientation tags 3, 6 and 8 (tools/quality/turned_copies.py, the copies in a scratch folder):
#  - PNG copies of the same pixels: the faces found are the upright ones, every point mapped
#    into the copy's stored pixels to the pixel;
#  - PNG copies, and JPEG copies turned by jpegtran on their coefficients: no pixel changes away
#    from the eyes the copy treats, and every run exits 0.
# The eyes treated in each copy beside the upright ones are shown, not held (the script says why).
#
#   bash real_photos_turned.sh <bindir> <srcdir>
#
# The set lies beside the project (../shared/redeye-photos, or OCU_REDEYE_PHOTOS) and is never
# copied into it; without it, the face finder or jpegtran, the test is skipped.
set -euo pipefail
bin=$1
src=$2
. "$(dirname "$0")/lib/real_photos.sh"
need_real_photo_run "$bin" "$src"
skip_without jpegtran "Debian's libjpeg-turbo-progs"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
"$py" "$src/tools/quality/turned_copies.py" --corpus "$set_dir" --tool "$tool" \
  --config "$src/config/default.json" --tags 3,6,8 --check -j 3 >"$out/table.md" || status=$?
grep -E '^(###|\| \*\*)' "$out/table.md"
[ "$status" -eq 0 ] || { cat "$out/table.md"; exit "$status"; }
