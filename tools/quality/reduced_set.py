#!/usr/bin/python3
"""Writes reduced copies of an annotated photo set, for measuring how small an eye the tool
still finds and fits.

Each photo of the set's corpus.json is reduced by FACTOR (pixel areas averaged, as a camera's
smaller picture is) and written to OUT/photos in its own format (JPEG at quality 95), beside an
OUT/corpus.json whose eye centres and radii are divided by FACTOR. The copies are for temporary
folders only: the set's photos carry no licence to be kept anywhere else.

  reduced_set.py --corpus SET --factor 2 --out /tmp/set-2x [--only ID,ID]
"""
import argparse
import json
import os
import sys

from PIL import Image


def reduce_photo(src, dst, factor):
    with Image.open(src) as im:
        size = (max(1, round(im.width / factor)), max(1, round(im.height / factor)))
        small = im.convert("RGB").resize(size, Image.BOX)
        if im.format == "JPEG":
            small.save(dst, "JPEG", quality=95)
        else:
            small.save(dst, "PNG")
    return size


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--corpus", required=True, help="folder with corpus.json")
    ap.add_argument("--factor", type=float, required=True, help="reduction, above 1")
    ap.add_argument("--out", required=True, help="folder to write (created)")
    ap.add_argument("--only", help="comma-separated photo ids to keep")
    args = ap.parse_args()
    if not args.factor > 1.0:
        ap.error("--factor must be above 1")
    with open(os.path.join(args.corpus, "corpus.json")) as f:
        corpus = json.load(f)
    keep = set(args.only.split(",")) if args.only else None
    os.makedirs(os.path.join(args.out, "photos"), exist_ok=True)
    photos = []
    for p in corpus["photos"]:
        if keep is not None and p["id"] not in keep:
            continue
        name = os.path.join("photos", os.path.basename(p["file"]))
        reduce_photo(os.path.join(args.corpus, p["file"]), os.path.join(args.out, name), args.factor)
        q = {k: v for k, v in p.items() if k not in ("file", "sha256", "eyes")}
        q["file"] = name
        q["reduced_by"] = args.factor
        q["eyes"] = [dict(e, x=e["x"] / args.factor, y=e["y"] / args.factor, r=e["r"] / args.factor)
                     for e in p["eyes"]]
        photos.append(q)
    if keep is not None and len(photos) != len(keep):
        missing = keep - {p["id"] for p in photos}
        print("reduced_set.py: no such photos: " + " ".join(sorted(missing)), file=sys.stderr)
        return 1
    with open(os.path.join(args.out, "corpus.json"), "w") as f:
        json.dump({"photos": photos}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
