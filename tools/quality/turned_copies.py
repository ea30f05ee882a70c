#!/usr/bin/python3
"""Treats copies of the annotated real photos stored turned, as phones store portraits, with the
EXIF orientation tag that shows them upright, and compares each with the photo upright.

Two kinds of copies, each photo once upright and once per tag asked for (3, 6 and 8 by default),
its pixels turned so that the tag shows the upright picture:

  png    every photo decoded, cut to even sides (a column or row off its right or bottom edge)
         and written as PNG: the upright copy and the turned ones hold the very same pixels and
         the library the same 2x2 chroma blocks, so the tool must treat the same eyes and change
         the same pixels, which the table counts too. An odd side would pair other pixels into
         the library's 4:2:0 blocks in some orientations, which tips an eye whose colour lies
         at a threshold.
  jpeg   every JPEG photo turned by jpegtran on its DCT coefficients, as a lossless editor
         turns a phone's file, the tag put in an APP1 segment. jpegtran cuts partial MCUs off
         the edges it moves, so each turned copy is judged against the photo cut the same way
         (jpegtran -crop, lossless). Such a copy decodes to its upright pixels turned but for
         rounding in the inverse DCT (a level here and there): what the tool meets on real
         turned files.

The PNG copies go each through `ocumend IN OUT --landmarks-out` (no landmarks file, the
configuration given), the JPEG ones through one `ocumend --batch`, and each copy is judged
against its upright file:

  same faces    (png) the faces found in the copy are those found upright, every point mapped
                into the copy's stored pixels (for a mirroring tag the record of the mirrored
                face, as tools/face_finder/photo_faces.h says): the largest distance of a point
                from its place, which must be 0
  same eyes     an annotated eye is treated (some pixel of its disc of radius r changed) in the
                copy exactly when it is treated upright
  only there    no pixel of the copy farther than 4 r from every eye it treats changed; in a
                JPEG it may, by at most 20 levels, inside re-encoded blocks that reach that zone
                (+2 px), as tools/quality/real_photos.py judges far pixels

The eyes are mapped into each copy's stored pixels; the copies are never kept.

Writes a Markdown table per kind to standard output; --json writes the figures; --check exits 1
when a run fails, a PNG copy's faces are not the upright ones to the pixel, or a copy changes a
pixel away from the eyes it treats. Other eyes are counted and named, not checked: the library
rounds the midpoints of contour points to whole pixels, half up, and a mirror or a half turn
rounds the other way, so an eyeball whose deflection lies at its threshold can tip either way;
a JPEG copy's decoding rounds its inverse DCT otherwise than the upright file's, which moves
found points by a pixel and tips the same.
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_photos  # noqa: E402  (the judge's own measures)

# The stored pixels of a picture that the tag shows upright: the inverse of what a viewer does.
STORE = {2: Image.FLIP_LEFT_RIGHT, 3: Image.ROTATE_180, 4: Image.FLIP_TOP_BOTTOM,
         5: Image.TRANSPOSE, 6: Image.ROTATE_90, 7: Image.TRANSVERSE, 8: Image.ROTATE_270}
# The same as jpegtran's turns (its rotations are clockwise).
JPEG_TURN = {2: ["-flip", "horizontal"], 3: ["-rotate", "180"], 4: ["-flip", "vertical"],
             5: ["-transpose"], 6: ["-rotate", "270"], 7: ["-transverse"], 8: ["-rotate", "90"]}


def to_stored(tag, x, y, w, h):
    """The stored point of the displayed point (x, y); w, h is the displayed size."""
    return {1: (x, y), 2: (w - 1 - x, y), 3: (w - 1 - x, h - 1 - y), 4: (x, h - 1 - y),
            5: (y, x), 6: (y, w - 1 - x), 7: (h - 1 - y, w - 1 - x), 8: (h - 1 - y, x)}[tag]


def exif_tag(tag):
    exif = Image.Exif()
    exif[0x0112] = tag
    return exif.tobytes()  # "Exif\0\0" and the TIFF structure


def with_app1(jpeg, body):
    """The JPEG bytes with an APP1 segment of `body` after SOI (and JFIF's APP0, if first)."""
    at = 2
    if jpeg[2:4] == b"\xff\xe0":
        at += 2 + int.from_bytes(jpeg[4:6], "big")
    return jpeg[:at] + b"\xff\xe1" + (len(body) + 2).to_bytes(2, "big") + body + jpeg[at:]


def jpegtran(args, src):
    return subprocess.run(["jpegtran", "-copy", "none"] + args + [src], stdout=subprocess.PIPE,
                          check=True).stdout


def write_copies(kind, src, tags, stem):
    """Writes the copies STEM_oTAG and their upright files; returns, per tag, the names of the
    copy and of its upright file and the displayed size."""
    copies = {}
    if kind == "jpeg":
        with Image.open(src) as im:
            size = im.size
        with open(src, "rb") as f, open(stem + "_o1.jpg", "wb") as out:
            out.write(f.read())
        copies[1] = (stem + "_o1.jpg", stem + "_o1.jpg", size)
        for tag in tags:
            name = f"{stem}_o{tag}.jpg"
            with open(name, "wb") as f:
                f.write(with_app1(jpegtran(["-trim"] + JPEG_TURN[tag], src), exif_tag(tag)))
            # What jpegtran cut off lies at the upright photo's right and bottom edges, so the
            # displayed picture keeps the upright coordinates.
            with Image.open(name) as im:
                w, h = im.size
            if tag >= 5:
                w, h = h, w
            upright = stem + "_o1.jpg"
            if (w, h) != size:
                upright = f"{stem}_u{w}x{h}.jpg"
                with open(upright, "wb") as f:
                    f.write(jpegtran(["-crop", f"{w}x{h}+0+0"], src))
            copies[tag] = (name, upright, (w, h))
        return copies
    with Image.open(src) as im:
        img = im.convert("RGB")
    w, h = img.size
    img = img.crop((0, 0, w - w % 2, h - h % 2))
    img.save(stem + "_o1.png")
    copies[1] = (stem + "_o1.png", stem + "_o1.png", img.size)
    for tag in tags:
        img.transpose(STORE[tag]).save(f"{stem}_o{tag}.png", exif=exif_tag(tag))
        copies[tag] = (f"{stem}_o{tag}.png", stem + "_o1.png", img.size)
    return copies

def mirror_source(i):
    """The displayed point of the 106-point layout that point i of a mirrored record is."""
    if i <= 32:
        return 32 - i
    if 33 <= i <= 38:
        return 68 - (i - 33)
    if 63 <= i <= 68:
        return 38 - (i - 63)
    if 39 <= i <= 50:
        return 51 + (18 - (i - 39)) % 12
    if 51 <= i <= 62:
        return 39 + (18 - (i - 51)) % 12
    if 73 <= i <= 80:
        return 80 - (i - 73)
    if 95 <= i <= 100:
        return 195 - i
    if i in (104, 105):
        return 209 - i
    return i


def point_shift(tag, faces, upright_faces, w, h):
    """The largest distance of a point of the copy's faces from the upright face's point mapped
    into the copy; None when the faces are not as many."""
    if len(faces) != len(upright_faces):
        return None
    mirrored = tag in (2, 4, 5, 7)

    def shift(f, u):
        pts = upright_faces[u]["points"]
        return max(float(np.hypot(*np.subtract(
            f["points"][i], to_stored(tag, *pts[mirror_source(i) if mirrored else i], w, h))))
            for i in range(len(f["points"])))

    worst, free = 0.0, list(range(len(upright_faces)))
    for f in faces:
        best = min(free, key=lambda u: shift(f, u))
        worst = max(worst, shift(f, best))
        free.remove(best)
    return worst


def run_batch(tool, config, files, work):
    """One batch over the files; their runs as run_copy gives them, without faces."""
    src_dir, out_dir = os.path.join(work, "batch_in"), os.path.join(work, "batch_out")
    os.makedirs(src_dir)
    for f in files:
        os.link(f, os.path.join(src_dir, os.path.basename(f)))
    cmd = [tool, "--batch", src_dir, out_dir, "--debug-level", "7"]
    if config:
        cmd[1:1] = ["-c", config]
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       errors="replace")
    return {f: {"rc": p.returncode, "out": os.path.join(out_dir, os.path.basename(f)),
                "faces": None, "err": p.stderr.strip()[-300:]} for f in files}


def run_copy(tool, config, src, out_dir):
    out = os.path.join(out_dir, os.path.basename(src))
    cmd = [tool, src, out, "--landmarks-out", out + ".json", "--debug-level", "7"]
    if config:
        cmd[1:1] = ["-c", config]
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       errors="replace")
    faces = []
    if os.path.exists(out + ".json"):
        with open(out + ".json") as f:
            faces = json.load(f)["faces"]
    return {"rc": p.returncode, "out": out, "faces": faces, "err": p.stderr.strip()[-300:]}


def measure(p, run, path, tag, w, h):
    """The copy's treated eyes, its pixels changed away from them, its faces."""
    if run["rc"] != 0 or not os.path.exists(run["out"]):
        return None
    before, after = real_photos.load_rgb(path), real_photos.load_rgb(run["out"])
    eyes = []
    for e in p["eyes"]:
        x, y = to_stored(tag, e["x"], e["y"], w, h)
        eyes.append(dict(e, x=x, y=y))
    flags = [bool(real_photos.judge_eye(before, after, e)["treated"]) for e in eyes]
    far, _ = real_photos.far_changes(before, after, [e for e, t in zip(eyes, flags) if t],
                                     real_photos.jpeg_block(path))
    return {"treated": flags, "far_bad": far, "faces": run["faces"]}


def judge(kind, photos, runs, tags):
    results = []
    for p in photos:
        res = {"id": p["id"], "copies": {}}
        for tag in [1] + tags:
            name, upright, (w, h) = p["_copies"][kind][tag]
            copy = measure(p, runs[name], name, tag, w, h)
            up = measure(p, runs[upright], upright, 1, w, h)
            if copy is None or up is None:
                res["copies"][tag] = {"error": "run failed: " +
                                      (runs[name]["err"] or runs[upright]["err"])}
                continue
            if upright != p["_copies"][kind][1][0]:
                copy["upright_cut"] = {"size": [w, h], "treated": up["treated"]}
            if tag != 1:
                copy["other_eyes"] = [k for k, (a, b) in
                                      enumerate(zip(copy["treated"], up["treated"])) if a != b]
                if copy["faces"] is not None:
                    copy["point_shift"] = point_shift(tag, copy["faces"], up["faces"], w, h)
            copy.pop("faces")
            res["copies"][tag] = copy
        results.append(res)
    return results


def table(kind, photos, results, tags):
    """Prints the table of one kind of copies; returns the counts the check reads."""
    print(f"\n### {kind.upper()} copies\n")
    print("Per copy: eyes treated of the annotated must-treat eyes and of all annotated eyes; "
          + ("the largest shift of a found point from its upright place, in pixels; "
             if kind == "png" else "") +
          "an eye treated in the copy but not upright, or the reverse, by its index in "
          "corpus.json.\n")
    print("| photo | upright | " + " | ".join(f"orientation {t}" for t in tags) + " |")
    print("|---|---|" + "---|" * len(tags))
    n = {"must": {t: 0 for t in [1] + tags}, "all": {t: 0 for t in [1] + tags},
         "other": {t: 0 for t in tags}, "far": {t: 0 for t in [1] + tags},
         "moved": {t: 0 for t in tags}, "failed": 0}
    for p, res in zip(photos, results):
        must = [e["must_treat"] for e in p["eyes"]]
        cells = []
        for tag in [1] + tags:
            c = res["copies"][tag]
            if "error" in c:
                cells.append(c["error"])
                n["failed"] += 1
                continue
            n_must = sum(t and m for t, m in zip(c["treated"], must))
            n["must"][tag] += n_must
            n["all"][tag] += sum(c["treated"])
            cell = f"{n_must}/{sum(must)}, {sum(c['treated'])}/{len(must)}"
            if tag != 1 and "point_shift" in c:
                shift = c["point_shift"]
                cell += "; faces differ" if shift is None else f"; {shift:.1f} px"
                if shift is None or shift > 0:
                    n["moved"][tag] += 1
            if "upright_cut" in c:
                cut = c["upright_cut"]
                cell += (f"; upright cut to {cut['size'][0]}x{cut['size'][1]}: "
                         f"{sum(t and m for t, m in zip(cut['treated'], must))}/{sum(must)}")
            if tag != 1:
                if c["other_eyes"]:
                    n["other"][tag] += 1
                    cell += "; other eyes " + ", ".join(f"#{k}" for k in c["other_eyes"])
            if c["far_bad"]:
                n["far"][tag] += c["far_bad"]
                cell += f"; {c['far_bad']} px away from its eyes"
            cells.append(cell)
        print(f"| {p['id']} | " + " | ".join(cells) + " |")
    n_must = sum(e["must_treat"] for p in photos for e in p["eyes"])
    n_all = sum(len(p["eyes"]) for p in photos)
    print(f"| **{len(photos)} photos** | " + " | ".join(
        f"{n['must'][t]}/{n_must}, {n['all'][t]}/{n_all}" +
        ("" if t == 1 else (f"; points moved in {n['moved'][t]}" if kind == "png" else "") +
         f"; other eyes in {n['other'][t]}, {n['far'][t]} px away")
        for t in [1] + tags) + " |")
    return n


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--corpus", required=True, help="folder with corpus.json")
    ap.add_argument("--tool", required=True, help="the ocumend program")
    ap.add_argument("--config", help="configuration (default: the tool's shipped one)")
    ap.add_argument("--tags", default="3,6,8", help="orientation tags of the turned copies")
    ap.add_argument("--kinds", default="png,jpeg", help="kinds of copies: png, jpeg or both")
    ap.add_argument("--json", help="write the figures here")
    ap.add_argument("--check", action="store_true",
                    help="exit 1 when a run fails, a PNG copy's faces move, or a copy changes "
                         "pixels away from the eyes it treats")
    ap.add_argument("-j", type=int, default=2, help="runs side by side")
    args = ap.parse_args()
    tags = [int(t) for t in args.tags.split(",")]
    kinds = args.kinds.split(",")
    if any(t not in STORE for t in tags) or any(k not in ("png", "jpeg") for k in kinds):
        ap.error("tags are 2 to 8, kinds png and jpeg")
    with open(os.path.join(args.corpus, "corpus.json")) as f:
        photos = json.load(f)["photos"]

    figures, failed = {"tags": tags}, False
    with tempfile.TemporaryDirectory() as work:
        src_dir, out_dir = os.path.join(work, "in"), os.path.join(work, "out")
        os.makedirs(src_dir)
        os.makedirs(out_dir)
        chosen = {}
        for kind in kinds:
            chosen[kind] = [p for p in photos
                            if kind == "png" or p["file"].lower().endswith((".jpg", ".jpeg"))]
            for p in chosen[kind]:
                p.setdefault("_copies", {})[kind] = write_copies(
                    kind, os.path.join(args.corpus, p["file"]), tags,
                    os.path.join(src_dir, p["id"]))
        def files(kind):
            return sorted({f for p in chosen.get(kind, []) for c in p["_copies"][kind].values()
                           for f in c[:2]})

        runs = run_batch(args.tool, args.config, files("jpeg"), work) if "jpeg" in kinds else {}
        with concurrent.futures.ThreadPoolExecutor(args.j) as pool:
            runs.update(zip(files("png"), pool.map(
                lambda f: run_copy(args.tool, args.config, f, out_dir), files("png"))))
        print(f"Copies of the annotated photos stored with EXIF orientations "
              f"{', '.join(map(str, tags))}, each beside its upright file "
              "(tools/quality/turned_copies.py).")
        for kind in kinds:
            results = judge(kind, chosen[kind], runs, tags)
            n = table(kind, chosen[kind], results, tags)
            figures[kind] = results
            failed |= n["failed"] > 0 or sum(n["far"].values()) > 0
            failed |= kind == "png" and sum(n["moved"].values()) > 0
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)
    return 1 if args.check and failed else 0


if __name__ == "__main__":
    sys.exit(main())
