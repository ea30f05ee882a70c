#!/usr/bin/env bash
# ocumend on the real flash photographs that carry an EXIF thumbnail (written by the cameras and
# editors that made them), as a user runs it, the files read back by exiftool:
#  - exiftool reads the same tags from every output as from its input, the thumbnail's length
#    and offset the only values that may change, and no new warning;
#  - a photo where nothing is treated is copied byte for byte;
#  - a treated photo's thumbnail keeps the old one's size, quantisation tables and subsampling,
#    and shows the treated photo as stored: the mean difference of its pixels to the output's
#    picture shrunk by box means is no more than the old thumbnail's to the input's, or 4 levels;
#  - over the must-treat eyes of the thumbnails that show the photo's own framing, the mean
#    redness (R over the mean of G and B in the eye's disc, scaled) drops by at least 0.3.
#
#   bash real_photos_exif.sh <bindir> <srcdir>
#
# Skipped without the set (../shared/redeye-photos or OCU_REDEYE_PHOTOS), the face finder or
# exiftool (libimage-exiftool-perl).
set -euo pipefail
bin=$1
src=$2
. "$(dirname "$0")/lib/real_photos.sh"
need_real_photo_run "$bin" "$src"
skip_without exiftool "libimage-exiftool-perl"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$py" - "$set_dir" "$tool" "$out" <<'EOF'
import io, json, os, subprocess, sys
import numpy as np
from PIL import Image

set_dir, tool, out = sys.argv[1:4]
corpus = json.load(open(os.path.join(set_dir, "corpus.json")))
MOVED = ("ThumbnailLength", "ThumbnailOffset", "ThumbnailImage")


def tags(path):
    lines = subprocess.run(["exiftool", "-a", "-G1", "-s", path], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    kept = []
    for line in lines:
        if line.startswith("[System]") or " FileSize " in line:
            continue
        name = line.split(":")[0]
        kept.append(name if any(m in name for m in MOVED) else line)
    return kept


def thumbnail(path):
    data = subprocess.run(["exiftool", "-b", "-ThumbnailImage", path], capture_output=True).stdout
    return Image.open(io.BytesIO(data)) if data else None


def coding(img):
    """Size, and each component's sampling and quantisation table (an unused table aside)."""
    return img.size, [(h, v, list(img.quantization[t])) for _, h, v, t in img.layer]


def redness(img, x, y, r):
    a = np.asarray(img.convert("RGB"), dtype=float)
    yy, xx = np.mgrid[0:a.shape[0], 0:a.shape[1]]
    p = a[(xx - x) ** 2 + (yy - y) ** 2 <= max(r, 1.0) ** 2].mean(axis=0)
    return p[0] / ((p[1] + p[2]) / 2 + 1)


failures, before, after, photos = [], [], [], 0
print("| photo | thumbnail | summary | mean difference to the shrunk photo, before -> after | "
      "eyes: redness before -> after |")
print("|---|---|---|---|---|")
for ph in corpus["photos"]:
    path = os.path.join(set_dir, ph["file"])
    if not path.endswith(".jpg") or thumbnail(path) is None:
        continue
    photos += 1
    dst = os.path.join(out, ph["id"] + ".jpg")
    run = subprocess.run([tool, path, dst], capture_output=True, text=True)
    if run.returncode != 0:
        failures.append(f"{ph['id']}: exit {run.returncode}: {run.stderr.strip()[-300:]}")
        continue
    summary = [l for l in (run.stdout + run.stderr).splitlines() if " -> " in l]
    summary = summary[0].split(": ", 2)[-1] if summary else ""
    if tags(dst) != tags(path):
        failures.append(f"{ph['id']}: exiftool reads other tags from the output")
    if "file copied" in summary:
        if open(dst, "rb").read() != open(path, "rb").read():
            failures.append(f"{ph['id']}: copied, but not byte for byte")
        print(f"| {ph['id']} | {thumbnail(path).size} | {summary} | | |")
        continue
    old, new, main, src = thumbnail(path), thumbnail(dst), Image.open(dst), Image.open(path)
    if coding(new) != coding(old):
        failures.append(f"{ph['id']}: the thumbnail's size, tables or sampling changed")
    own = abs(old.width / old.height - src.width / src.height) * old.height <= 1.0
    diff = ""
    if own:
        def distance(thumb, picture):
            shrunk = np.asarray(picture.convert("RGB").resize(thumb.size, Image.BOX), dtype=float)
            return float(np.abs(np.asarray(thumb.convert("RGB"), dtype=float) - shrunk).mean())
        d, d0 = distance(new, main), distance(old, src)
        diff = f"{d0:.2f} -> {d:.2f}"
        if d > max(d0, 4.0):
            failures.append(f"{ph['id']}: the thumbnail is {d:.2f} levels from the shrunk output")
    s = old.width / src.width
    eyes = []
    for e in ph["eyes"]:
        if not e["must_treat"]:
            continue
        r0 = redness(old, e["x"] * s, e["y"] * s, e["r"] * s)
        r1 = redness(new, e["x"] * s, e["y"] * s, e["r"] * s)
        eyes.append(f"{r0:.2f} -> {r1:.2f}")
        if own:
            before.append(r0)
            after.append(r1)
    print(f"| {ph['id']} | {old.size}{'' if own else ', another framing'} | {summary} | {diff} | "
          f"{', '.join(eyes)} |")
if photos == 0:
    failures.append("no photo of the set carries an EXIF thumbnail")
if before:
    print(f"\nmust-treat eyes in thumbnails of the photo's own framing: {len(before)}, mean redness "
          f"{np.mean(before):.2f} -> {np.mean(after):.2f}")
    if np.mean(before) - np.mean(after) < 0.3:
        failures.append("the thumbnails' eyes are not less red")
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
EOF
