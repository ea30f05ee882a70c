#!/usr/bin/python3
"""Judges ocumend on annotated real flash photographs, as a user would run it.

Each photo of the set's corpus.json goes through `ocumend IN OUT` (no landmarks file, the
configuration given), and every annotated eye is judged on its disc by comparing the decoded
output with the decoded input:

  treated       some pixel of the disc changed
  clean         the disc's mean R / mean(G, B) is below 1.3 and under 10 % of its pixels are
                still red (R > 1.5 mean(G, B) and R - mean(G, B) > 40)
  plainly red   redness 1.6 or more, or 30 % or more of the disc still red
  controls      photos of kind noflash or dark byte-identical, and so every eye not to treat
  far pixels    pixels farther than 4 r from every eye unchanged; in a JPEG they may differ,
                by at most 20 levels, inside re-encoded blocks that reach that zone (+2 px)

An eye is found when a face found has a pupil point near its centre (within 0.4 of that face's
pupil distance, or 3 r); the summary counts the eyes found with the point within max(2 px, r),
and --json records each found eye's point error and width (corner to corner).

It also gives the finer measures that compare methods: the share of the rim (0.7 r to r) still red,
the pupil's chroma speckle (mean distance of Cb, Cr from their 3x3 median), the catchlight's
colour shift and the pixels beyond 2 r changed by more than 10 levels.

With --outputs DIR the outputs are read from DIR/<id>.png instead (a peer's results, such as
GIMP's), and nothing is run. With --eye-at-annotations the tool is also given `--eye X,Y` at
every must-treat eye's annotated centre (with --eye-radius, `--eye X,Y,R`), as a user pointing
at the eyes would. A record built from one eye has a placeholder for its other eye (its three
pupil points on one pixel), which is no eye found.

Writes a Markdown report to standard output; --json writes the figures, --sheet a contact sheet
of before/after crops of every must-treat eye, --check exits 1 when a goal is missed.
"""
import argparse
import concurrent.futures
import json
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw

CHECK_ROWS = ["POSE_FACE", "REGION_SCORES", "CONTOUR_COORDS", "EYEBALL_SCORES", "EYE_SIZE",
              "IRIS_RADIUS", "OPEN_SIZE", "POSE_EYEBALL", "COLOR_DISTRIBUTION"]
PUPIL_POINT = (96, 99)  # left and right pupil centres of the 101-point layout
EYE_CORNERS = ((39, 45), (51, 57))  # the two corners of each eye's contour


def load_rgb(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGB"), dtype=np.int16)


def jpeg_block(path):
    """The MCU side of a JPEG (16 for subsampled chroma, else 8); None for other files."""
    with Image.open(path) as im:
        if im.format != "JPEG":
            return None
        layers = getattr(im, "layer", None) or []
        hs = max((l[1] for l in layers), default=1)
        vs = max((l[2] for l in layers), default=1)
        return 8 * max(hs, vs)


def parse_tables(log):
    """Per face, per eye (0 left, 1 right): {row: (passed, text)} from the diagnosis tables."""
    faces = []
    lines = [re.sub(r"^\[Ocumend\] \[\w+\] ", "", l) for l in log.splitlines()]
    i = 0
    while i < len(lines):
        head = lines[i]
        if "LEFT_EYE" in head and "RIGHT_EYE" in head and "DIAGNOSE" in head:
            cols = [head.index("LEFT_EYE") - 0, head.index("RIGHT_EYE"), head.index("CONDITION"),
                    head.index("DIAGNOSE")]
            # Columns start where the dashes of the rule below the head start.
            rule = lines[i + 1]
            starts = [m.start() for m in re.finditer(r"-+", rule)]
            face = [dict(), dict()]
            block = []
            j = i + 2
            while j < len(lines) and not lines[j].startswith("====="):
                block.append(lines[j])
                j += 1
            # Rows are groups separated by rules; the label sits on one line of the group.
            groups, cur = [], []
            for l in block:
                if l.startswith("-----"):
                    groups.append(cur)
                    cur = []
                else:
                    cur.append(l)
            groups.append(cur)
            for g in groups:
                label = None
                verdict = None
                texts = ["", ""]
                for l in g:
                    name = l[:starts[1]].strip()
                    if name:
                        label = name
                    tail = l[starts[4]:].split() if len(starts) > 4 else []
                    if len(tail) == 2 and all(t in ("true", "false") for t in tail):
                        verdict = [t == "true" for t in tail]
                    for e in range(2):
                        t = l[starts[1 + e]:starts[2 + e]].strip()
                        if t:
                            texts[e] += (" " if texts[e] else "") + t
                    cond = l[starts[3]:starts[4]].strip() if len(starts) > 4 else ""
                if label and verdict is not None:
                    for e in range(2):
                        face[e][label] = (verdict[e], texts[e])
            faces.append(face)
            i = j
        i += 1
    return faces


def first_failure(rows):
    for name in CHECK_ROWS:
        if name in rows and not rows[name][0]:
            return name, rows[name][1]
    return None, ""


def disc(shape, x, y, r):
    h, w = shape[:2]
    yy, xx = np.mgrid[0:h, 0:w]
    return (xx - x) ** 2 + (yy - y) ** 2, yy, xx


def still_red(px):
    r = px[..., 0].astype(np.float64)
    gb = (px[..., 1].astype(np.float64) + px[..., 2]) / 2
    return (r > 1.5 * gb) & (r - gb > 40)


def redness(px):
    m = px.reshape(-1, 3).astype(np.float64).mean(axis=0)
    return m[0] / max((m[1] + m[2]) / 2, 1e-6)


def ycc(img):
    f = img.astype(np.float64)
    y = 0.299 * f[..., 0] + 0.587 * f[..., 1] + 0.114 * f[..., 2]
    cb = 128 - 0.168736 * f[..., 0] - 0.331264 * f[..., 1] + 0.5 * f[..., 2]
    cr = 128 + 0.5 * f[..., 0] - 0.418688 * f[..., 1] - 0.081312 * f[..., 2]
    return y, cb, cr


def median3(a):
    p = np.pad(a, 1, mode="edge")
    st = np.stack([p[dy:dy + a.shape[0], dx:dx + a.shape[1]] for dy in range(3) for dx in range(3)])
    return np.median(st, axis=0)


def judge_eye(before, after, eye):
    x, y, r = eye["x"], eye["y"], eye["r"]
    x0, x1 = max(int(x - 3 * r) - 2, 0), min(int(x + 3 * r) + 3, before.shape[1])
    y0, y1 = max(int(y - 3 * r) - 2, 0), min(int(y + 3 * r) + 3, before.shape[0])
    b, a = before[y0:y1, x0:x1], after[y0:y1, x0:x1]
    yy, xx = np.mgrid[y0:y1, x0:x1]
    d2 = (xx - x) ** 2 + (yy - y) ** 2
    inside = d2 <= r * r
    rim = inside & (d2 >= (0.7 * r) ** 2)
    bd, ad = b[inside], a[inside]
    out = {
        "treated": bool(np.any(bd != ad)),
        "changed_px": int(np.count_nonzero(np.any(bd != ad, axis=1))),
        "disc_px": int(inside.sum()),
        "red_before": redness(bd), "red_after": redness(ad),
        "still_red_before": float(still_red(bd).mean()), "still_red": float(still_red(ad).mean()),
        "rim_red": float(still_red(a[rim]).mean()) if rim.any() else 0.0,
    }
    out["red_before"], out["red_after"] = float(out["red_before"]), float(out["red_after"])
    out["clean"] = bool(out["red_after"] < 1.3 and out["still_red"] < 0.10)
    out["plainly_red"] = bool(out["red_after"] >= 1.6 or out["still_red"] >= 0.30)
    # Chroma speckle over the disc, of the output and of the input.
    for key, img in (("speckle", a), ("speckle_before", b)):
        _, cb, cr = ycc(img)
        dist = np.hypot(cb - median3(cb), cr - median3(cr))
        out[key] = float(dist[inside].mean())
    # Catchlight: the disc's bright pixels of the input that are not red (the flash's own
    # reflection, near white), within 0.85 of the brightest of them.
    lum, _, _ = ycc(b)
    gb = (b[..., 1].astype(np.float64) + b[..., 2]) / 2
    pale = inside & (b[..., 0] < 1.3 * gb) & (lum >= 150)
    top = 0.85 * float(lum[pale].max()) if pale.any() else 255
    cl = pale & (lum >= top)
    if cl.any():
        out["catchlight_px"] = int(cl.sum())
        out["catchlight_shift"] = float(np.linalg.norm(
            a[cl].astype(np.float64).mean(axis=0) - b[cl].astype(np.float64).mean(axis=0)))
    return out


def far_changes(before, after, eyes, block):
    """Far pixels (beyond 4 r of every eye) that changed against the rules; and, per eye, the
    pixels beyond 2 r of it (nearer to it than to any other eye) changed by more than 10."""
    h, w = before.shape[:2]
    diff = np.abs(after.astype(np.int32) - before).max(axis=2)
    changed = diff > 0
    yy, xx = np.mgrid[0:h, 0:w]
    near = np.zeros((h, w), bool)
    dist = np.full((h, w), np.inf)
    owner = np.full((h, w), -1)
    for k, e in enumerate(eyes):
        d = np.sqrt((xx - e["x"]) ** 2 + (yy - e["y"]) ** 2) / e["r"]
        near |= d <= 4
        closer = d < dist
        owner[closer] = k
        dist[closer] = d[closer]
    allowed = near.copy()
    if block:
        # Blocks that reach the near zone, grown by 2 px for chroma upsampling.
        by, bx = (h + block - 1) // block, (w + block - 1) // block
        pad = np.zeros((by * block, bx * block), bool)
        pad[:h, :w] = near
        hit = pad.reshape(by, block, bx, block).any(axis=(1, 3))
        grown = np.repeat(np.repeat(hit, block, 0), block, 1)[:h, :w]
        # A square of 2 px: a pixel diagonal to a block's corner reads its chroma too.
        rows = grown.copy()
        for s in (1, 2):
            rows[s:, :] |= grown[:-s, :]
            rows[:-s, :] |= grown[s:, :]
        g = rows.copy()
        for s in (1, 2):
            g[:, s:] |= rows[:, :-s]
            g[:, :-s] |= rows[:, s:]
        allowed = near | (g & (diff <= 20))
    bad = changed & ~allowed
    beyond2 = [int(np.count_nonzero((owner == k) & (dist > 2) & (diff > 10))) for k in range(len(eyes))]
    return int(bad.sum()), beyond2


def run_tool(tool, config, src, work, out_ext=None, eyes=()):
    ext = out_ext or os.path.splitext(src)[1].lower()
    out = os.path.join(work, "out" + ext)
    lm = os.path.join(work, "landmarks.json")
    cmd = [tool, src, out, "--landmarks-out", lm, "--debug-level", "4"]
    for e in eyes:
        cmd += ["--eye", ",".join(f"{v:g}" for v in e)]
    if config:
        cmd[1:1] = ["-c", config]
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    faces = []
    if os.path.exists(lm):
        with open(lm) as f:
            faces = json.load(f).get("faces", [])
    # Standard output: the photo's summary line ("IN -> OUT: ..."), then why faces or eyes were
    # left alone. A failure has only its message, on standard error, where the library's log
    # with its diagnosis tables (asked for by --debug-level) goes as well.
    lines = [l for l in p.stdout.splitlines() if l.startswith("ocumend: ")]
    errors = [l for l in p.stderr.splitlines() if l.startswith("ocumend: ")]
    head = next((i for i, l in enumerate(lines) if " -> " in l), None)
    summary = lines[head] if head is not None else (errors[-1] if errors else "")
    left_alone = [l[len("ocumend: "):] for l in lines[head + 1:]] if head is not None else []
    return p.returncode, out, faces, parse_tables(p.stderr), summary, left_alone


def judge_photo(args, photo):
    src = os.path.join(args.corpus, photo["file"])
    res = {"id": photo["id"], "kind": photo["kind"], "eyes": []}
    with tempfile.TemporaryDirectory() as work:
        if args.outputs:
            out = os.path.join(args.outputs, photo["id"] + ".png")
            rc, faces, tables, summary, left_alone = 0, [], [], "peer output", []
        else:
            eyes = []
            if args.eye_at_annotations:
                eyes = [(e["x"], e["y"], e["r"]) if args.eye_radius else (e["x"], e["y"])
                        for e in photo["eyes"] if e["must_treat"]]
            rc, out, faces, tables, summary, left_alone = run_tool(args.tool, args.config, src,
                                                                   work, args.output_ext, eyes)
        res["rc"], res["summary"], res["left_alone"] = rc, summary, left_alone
        if rc != 0 or not os.path.exists(out):
            res["error"] = summary or "no output"
            return res
        before, after = load_rgb(src), load_rgb(out)
        if before.shape != after.shape:
            res["error"] = "output size differs"
            return res
        if args.outputs:  # a peer's PNG of a JPEG: the same pixels are the same photo
            res["identical"] = bool(np.array_equal(before, after))
        else:
            with open(src, "rb") as f1, open(out, "rb") as f2:
                res["identical"] = f1.read() == f2.read() or (
                    bool(args.output_ext) and bool(np.array_equal(before, after)))
        block = None if args.outputs or args.output_ext else jpeg_block(src)
        res["far_bad"], beyond2 = far_changes(before, after, photo["eyes"], block)
        for k, eye in enumerate(photo["eyes"]):
            j = judge_eye(before, after, eye)
            j.update({k2: eye[k2] for k2 in ("x", "y", "r", "state", "face", "must_treat", "note")})
            j["beyond2r"] = beyond2[k]
            # The found eye: the nearest pupil point of the faces found, within 0.4 of the
            # distance to the other pupil of its face (or 3 r).
            # A pointed eye's record is a lone eye: its other side, a placeholder whose three
            # pupil points coincide, is no eye.
            best = None
            for fi, face in enumerate(faces):
                pts = face["points"]
                for side in (0, 1):
                    px, py = pts[PUPIL_POINT[side]]
                    ox, oy = pts[PUPIL_POINT[1 - side]]
                    if pts[PUPIL_POINT[side] - 1] == pts[PUPIL_POINT[side]] == pts[PUPIL_POINT[side] + 1]:
                        continue
                    d = math.hypot(px - eye["x"], py - eye["y"])
                    lim = max(0.4 * math.hypot(px - ox, py - oy), 3 * eye["r"])
                    if d <= lim and (best is None or d < best[0]):
                        best = (d, fi, side)
            j["found"] = best is not None
            if best:
                j["point_error"] = best[0]
                (ax, ay), (bx, by) = (faces[best[1]]["points"][i] for i in EYE_CORNERS[best[2]])
                j["eye_width"] = math.hypot(ax - bx, ay - by)
                rows = tables[best[1]][best[2]] if best[1] < len(tables) else {}
                j["fail"], j["fail_text"] = first_failure(rows)
            else:
                j["fail"], j["fail_text"] = ("face not found", "")
            if args.sheet:
                j["crops"] = crops(before, after, eye)
            res["eyes"].append(j)
    return res


def crops(before, after, eye):
    half = max(3.0 * eye["r"], 12.0)
    x0, y0 = int(round(eye["x"] - half)), int(round(eye["y"] - half))
    side = int(round(2 * half)) + 1
    h, w = before.shape[:2]
    out = []
    for img in (before, after):
        c = np.zeros((side, side, 3), np.uint8)
        sx0, sy0 = max(x0, 0), max(y0, 0)
        sx1, sy1 = min(x0 + side, w), min(y0 + side, h)
        c[sy0 - y0:sy1 - y0, sx0 - x0:sx1 - x0] = img[sy0:sy1, sx0:sx1]
        out.append(c)
    return out


def contact_sheet(results, path, cell=180):
    eyes = [(p["id"], k, e) for p in results for k, e in enumerate(p["eyes"])
            if e["must_treat"] and "crops" in e]
    cols = 3
    rows = (len(eyes) + cols - 1) // cols
    sheet = Image.new("RGB", (cols * (2 * cell + 20), rows * (cell + 30)), (40, 40, 40))
    draw = ImageDraw.Draw(sheet)
    for n, (pid, k, e) in enumerate(eyes):
        cx, cy = (n % cols) * (2 * cell + 20), (n // cols) * (cell + 30)
        for s, c in enumerate(e["crops"]):
            im = Image.fromarray(c).resize((cell, cell), Image.NEAREST)
            sheet.paste(im, (cx + s * cell, cy + 18))
        tag = ("untreated" if not e["treated"] else "clean" if e["clean"] else
               "PLAINLY RED" if e["plainly_red"] else "not clean")
        draw.text((cx + 2, cy + 2), f"{pid}#{k} {e['red_before']:.2f}->{e['red_after']:.2f} {tag}",
                  fill=(255, 255, 255))
    sheet.save(path)


def kind_of(eye):
    """The kind of eye the figures are grouped by, from its annotation."""
    note = eye.get("note", "").lower()
    if eye["face"] == "turned":
        return "turned"
    if eye["face"] == "small":
        return "small"
    if "dark red" in note or "maroon" in note:
        return "dark red"
    if "pink" in note or "weak" in note:
        return "pink or weak"
    return "bright red"


KINDS = ["bright red", "pink or weak", "dark red", "small", "turned"]


def by_kind(results, peer=None):
    """Per kind of must-treat eye: counts, clean eyes and mean redness, of this run and of a
    peer's run of the same photos."""
    rows = []
    peer_eyes = {}
    if peer:
        for p in peer["photos"]:
            for k, e in enumerate(p.get("eyes", [])):
                peer_eyes[(p["id"], k)] = e
    for kind in KINDS:
        mine = [(p["id"], k, e) for p in results for k, e in enumerate(p["eyes"])
                if e["must_treat"] and kind_of(e) == kind]
        if not mine:
            continue
        treated = [e for _, _, e in mine if e["treated"]]
        row = {"kind": kind, "eyes": len(mine), "found": sum(1 for _, _, e in mine if e["found"]),
               "treated": len(treated), "clean": sum(1 for e in treated if e["clean"]),
               "red_before": sum(e["red_before"] for _, _, e in mine) / len(mine),
               "red_after_treated": (sum(e["red_after"] for e in treated) / len(treated)) if treated else None}
        if peer:
            pe = [peer_eyes[(pid, k)] for pid, k, _ in mine if (pid, k) in peer_eyes]
            row["peer_clean"] = sum(1 for e in pe if e["treated"] and e["clean"])
            row["peer_red_after"] = sum(e["red_after"] for e in pe) / len(pe) if pe else None
            same = [peer_eyes[(pid, k)] for pid, k, e in mine if e["treated"] and (pid, k) in peer_eyes]
            row["peer_clean_same"] = sum(1 for e in same if e["treated"] and e["clean"])
        rows.append(row)
    return rows


def side_by_side(results, peer):
    """The finer measures on the eyes this run treated, for this run and for the peer on the
    same eyes, and for the peer on all its treated eyes."""
    peer_eyes = {(p["id"], k): e for p in peer["photos"] for k, e in enumerate(p.get("eyes", []))}
    mine = [e for p in results for e in p["eyes"] if e["must_treat"] and e["treated"]]
    same = [peer_eyes[(p["id"], k)] for p in results for k, e in enumerate(p["eyes"])
            if e["must_treat"] and e["treated"] and (p["id"], k) in peer_eyes]
    every = [e for e in peer_eyes.values() if e["must_treat"] and e["treated"]]

    def m(eyes, key):
        v = [e[key] for e in eyes if key in e]
        return sum(v) / len(v) if v else float("nan")

    def frac(eyes, key):
        return (sum(1 for e in eyes if e[key]), len(eyes))

    out = []
    for label, eyes in (("ours", mine), ("peer, same eyes", same), ("peer, all its treated eyes", every)):
        c, n = frac(eyes, "clean")
        pr, _ = frac(eyes, "plainly_red")
        out.append({"who": label, "eyes": n, "clean": c, "plainly_red": pr,
                    "rim_red": m(eyes, "rim_red"), "speckle": m(eyes, "speckle"),
                    "speckle_before": m(eyes, "speckle_before"),
                    "catchlight_shift": m(eyes, "catchlight_shift"),
                    "beyond2r": m(eyes, "beyond2r"),
                    "beyond2r_max": max((e["beyond2r"] for e in eyes), default=0)})
    return out


def pct(n, d):
    return f"{100.0 * n / d:.0f} %" if d else "-"


def point_placed(eye):
    """The eye was found with its pupil point within max(2 px, r) of the annotated centre."""
    return eye["found"] and eye["point_error"] <= max(2.0, eye["r"])


def summarise(results):
    must = [e for p in results for e in p["eyes"] if e["must_treat"]]
    found = [e for e in must if e["found"]]
    treated = [e for e in must if e["treated"]]
    clean = [e for e in treated if e["clean"]]
    red = [e for e in treated if e["plainly_red"]]
    controls_changed = [p["id"] for p in results if p["kind"] in ("noflash", "dark") and not p.get("identical")]
    keep_changed = [f"{p['id']}#{k}" for p in results for k, e in enumerate(p["eyes"])
                    if not e["must_treat"] and e["treated"]]
    far = sum(p.get("far_bad", 0) for p in results)
    errors = [p["id"] for p in results if p.get("rc") or p.get("error")]
    # Photos where the tool treated nothing, and those of them whose summary gives no reason.
    untreated = [p["id"] for p in results if not p.get("error") and " 0 eyes treated" in p["summary"]]
    unexplained = [p["id"] for p in results if p["id"] in untreated and not p.get("left_alone")]

    def mean(key, eyes):
        v = [e[key] for e in eyes if key in e]
        return sum(v) / len(v) if v else float("nan")

    placed = [e for e in found if point_placed(e)]
    return {
        "must_treat": len(must), "found": len(found), "treated": len(treated),
        "placed": len(placed),
        "placed_by_kind": {k: [sum(1 for e in placed if kind_of(e) == k),
                               sum(1 for e in must if kind_of(e) == k)] for k in KINDS},
        "treated_of_found": sum(1 for e in found if e["treated"]),
        "clean": len(clean), "plainly_red": len(red),
        "controls_changed": controls_changed, "keep_changed": keep_changed,
        "far_bad": far, "errors": errors, "untreated": untreated, "unexplained": unexplained,
        "rim_red": mean("rim_red", treated), "speckle": mean("speckle", treated),
        "speckle_before": mean("speckle_before", treated),
        "catchlight_shift": mean("catchlight_shift", treated),
        "beyond2r": mean("beyond2r", treated),
        "beyond2r_max": max((e["beyond2r"] for e in treated), default=0),
    }


def report(results, s, out):
    w = out.write
    w("| photo | eye | kind | face | r | found | first failing check | treated | redness before | "
      "after | still red | rim red | speckle | catchlight | beyond 2 r | verdict |\n")
    w("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n")
    for p in results:
        if p.get("error"):
            w(f"| {p['id']} | | {p['kind']} | | | | run failed: {p['error']} | | | | | | | | | |\n")
            continue
        for k, e in enumerate(p["eyes"]):
            fail = e["fail"] or "-"
            if e["fail_text"]:
                fail += f" ({e['fail_text']})"
            fail = fail.replace("|", "/")
            if e["must_treat"]:
                verdict = ("clean" if e["clean"] else "**plainly red**" if e["plainly_red"] else
                           "not clean") if e["treated"] else "**missed**"
            else:
                verdict = "**changed**" if e["treated"] else "untouched"
            cl = f"{e['catchlight_shift']:.1f}" if "catchlight_shift" in e else "-"
            w(f"| {p['id']} | {k} | {e['state']} | {e['face']} | {e['r']:.1f} | "
              f"{'yes' if e['found'] else 'no'} | {fail} | {'yes' if e['treated'] else 'no'} | "
              f"{e['red_before']:.2f} | {e['red_after']:.2f} | {100 * e['still_red']:.0f} % | "
              f"{100 * e['rim_red']:.0f} % | {e['speckle']:.1f} | {cl} | {e['beyond2r']} | {verdict} |\n")
    w("\n")
    w("| measure | figure |\n|---|---|\n")
    w(f"| must-treat eyes treated | {s['treated']} of {s['must_treat']} ({pct(s['treated'], s['must_treat'])}) |\n")
    by_kind = ", ".join(f"{k} {n} of {m}" for k, (n, m) in s["placed_by_kind"].items() if m)
    w(f"| must-treat eyes found with the pupil point within max(2 px, r) | {s['placed']} of "
      f"{s['must_treat']} ({pct(s['placed'], s['must_treat'])}); {by_kind} |\n")
    w(f"| must-treat eyes of found faces treated | {s['treated_of_found']} of {s['found']} "
      f"({pct(s['treated_of_found'], s['found'])}) |\n")
    w(f"| treated eyes clean | {s['clean']} of {s['treated']} ({pct(s['clean'], s['treated'])}) |\n")
    w(f"| treated eyes plainly red | {s['plainly_red']} |\n")
    w(f"| controls and eyes not to treat changed | {len(s['controls_changed']) + len(s['keep_changed'])} "
      f"{' '.join(s['controls_changed'] + s['keep_changed'])} |\n")
    w(f"| far pixels changed against the rules | {s['far_bad']} |\n")
    w(f"| mean rim (0.7 r to r) still red, treated eyes | {100 * s['rim_red']:.0f} % |\n")
    w(f"| mean pupil chroma speckle, treated eyes (input's own) | {s['speckle']:.1f} ({s['speckle_before']:.1f}) |\n")
    w(f"| mean catchlight colour shift, treated eyes | {s['catchlight_shift']:.1f} levels |\n")
    w(f"| pixels beyond 2 r changed by more than 10 levels, per treated eye | {s['beyond2r']:.1f} "
      f"(worst {s['beyond2r_max']}) |\n")
    w(f"| photos with nothing treated whose summary says why | "
      f"{len(s['untreated']) - len(s['unexplained'])} of {len(s['untreated'])} "
      f"{' '.join('without: ' + i for i in s['unexplained'])} |\n")
    w(f"| runs that failed | {len(s['errors'])} {' '.join(s['errors'])} |\n")


def report_peer(results, peer, name, out):
    w = out.write
    w(f"\nBy kind of must-treat eye, this run and {name} (given the square of side 4 r around "
      "each annotated pupil):\n\n")
    w(f"| kind | eyes | found | treated | clean | {name}: clean | {name}: clean of the eyes treated here "
      f"| redness before | after, treated here | {name}: after |\n")
    w("|---|---|---|---|---|---|---|---|---|---|\n")
    for r in by_kind(results, peer):
        after = f"{r['red_after_treated']:.2f}" if r["red_after_treated"] is not None else "-"
        pa = f"{r['peer_red_after']:.2f}" if r.get("peer_red_after") is not None else "-"
        w(f"| {r['kind']} | {r['eyes']} | {r['found']} | {r['treated']} | {r['clean']} | "
          f"{r['peer_clean']} | {r['peer_clean_same']} of {r['treated']} | {r['red_before']:.2f} | {after} | {pa} |\n")
    w(f"\nThe finer measures, side by side:\n\n")
    w("| | eyes | clean | plainly red | rim (0.7 r to r) still red | pupil chroma speckle (input's own) "
      "| catchlight colour shift | pixels beyond 2 r changed by more than 10 levels, per eye (worst) |\n")
    w("|---|---|---|---|---|---|---|---|\n")
    for r in side_by_side(results, peer):
        who = r["who"].replace("peer", name)
        w(f"| {who} | {r['eyes']} | {pct(r['clean'], r['eyes'])} | {r['plainly_red']} | "
          f"{100 * r['rim_red']:.0f} % | {r['speckle']:.1f} ({r['speckle_before']:.1f}) | "
          f"{r['catchlight_shift']:.1f} | {r['beyond2r']:.1f} ({r['beyond2r_max']}) |\n")


def goals_met(s, min_clean=0.90, max_plainly_red=0):
    missed = []
    if s["found"] and s["treated_of_found"] < 0.95 * s["found"]:
        missed.append(f"treated {s['treated_of_found']} of {s['found']} must-treat eyes of found faces, below 95 %")
    if s["treated"] and s["clean"] < min_clean * s["treated"]:
        missed.append(f"{s['clean']} of {s['treated']} treated eyes clean, below {100 * min_clean:.0f} %")
    if s["plainly_red"] > max_plainly_red:
        missed.append(f"{s['plainly_red']} treated eyes plainly red, more than {max_plainly_red}")
    if s["controls_changed"] or s["keep_changed"]:
        missed.append("changed: " + " ".join(s["controls_changed"] + s["keep_changed"]))
    if s["far_bad"]:
        missed.append(f"{s['far_bad']} far pixels changed")
    if s["errors"]:
        missed.append("runs failed: " + " ".join(s["errors"]))
    if s["unexplained"]:
        missed.append("nothing treated and no reason given: " + " ".join(s["unexplained"]))
    return missed


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--corpus", required=True, help="folder with corpus.json")
    ap.add_argument("--tool", help="the ocumend program")
    ap.add_argument("--config", help="configuration (default: the tool's shipped one)")
    ap.add_argument("--outputs", help="judge DIR/<id>.png instead of running the tool")
    ap.add_argument("--output-ext", help="write every output in this format (.png), to tell the "
                    "treatment from what the input's own format does to it")
    ap.add_argument("--json", help="write the figures here")
    ap.add_argument("--sheet", help="write a contact sheet of before/after crops here")
    ap.add_argument("--check", action="store_true", help="exit 1 when a goal is missed")
    ap.add_argument("--min-clean", type=float, default=0.90,
                    help="with --check, the least share of treated eyes that must be clean")
    ap.add_argument("--max-plainly-red", type=int, default=0,
                    help="with --check, the most treated eyes that may stay plainly red")
    ap.add_argument("--peer", help="a --json file of a peer's run to put side by side")
    ap.add_argument("--peer-name", default="the peer", help="the peer's name in the tables")
    ap.add_argument("--eye-at-annotations", action="store_true",
                    help="give the tool --eye X,Y at every must-treat eye's annotated centre")
    ap.add_argument("--eye-radius", action="store_true",
                    help="with --eye-at-annotations, give the annotated radius too (--eye X,Y,R)")
    ap.add_argument("-j", type=int, default=os.cpu_count() or 1)
    args = ap.parse_args()
    if not args.outputs and not args.tool:
        ap.error("--tool or --outputs is required")
    with open(os.path.join(args.corpus, "corpus.json")) as f:
        photos = json.load(f)["photos"]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.j)) as ex:
        results = list(ex.map(lambda p: judge_photo(args, p), photos))
    s = summarise(results)
    report(results, s, sys.stdout)
    if args.peer:
        with open(args.peer) as f:
            report_peer(results, json.load(f), args.peer_name, sys.stdout)
    if args.sheet:
        contact_sheet(results, args.sheet)
    if args.json:
        for p in results:
            for e in p["eyes"]:
                e.pop("crops", None)
        with open(args.json, "w") as f:
            json.dump({"summary": s, "photos": results}, f, indent=1)
    if args.check:
        missed = goals_met(s, args.min_clean, args.max_plainly_red)
        for m in missed:
            print("goal missed: " + m, file=sys.stderr)
        return 1 if missed else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
