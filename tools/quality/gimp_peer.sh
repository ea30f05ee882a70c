#!/usr/bin/env bash
# Runs GIMP's red-eye filter on every photo of an annotated corpus, as a peer to measure
# ocumend against.
#
#   tools/quality/gimp_peer.sh CORPUS_DIR OUT_DIR
#
# CORPUS_DIR holds corpus.json ({"photos": [{"id", "file", "eyes": [{"x", "y", "r",
# "must_treat"}]}]}); OUT_DIR receives <id>.png for every photo: 8-bit RGB, the photo's size.
# For each photo, GIMP loads the file, makes the layer opaque (alpha dropped, as a decoder that
# converts to RGB drops it) and flattens it, selects the union of the axis-aligned squares of side
# 4 r centred on the pupil of every must-treat eye (pixel centres at integer coordinates, so a
# square holds the pixels whose centres lie in x-2r..x+2r, y-2r..y+2r; no antialiasing, no
# feather), runs plug-in-red-eye-removal with its default threshold 50 and saves the result
# as PNG. A photo without a must-treat eye is saved unchanged. EXIF orientation is not applied:
# the annotations are in the file's stored pixels.
#
# Decoder: GIMP decodes JPEG with the floating-point DCT, libjpeg's default (and PIL's) is the
# integer one, so GIMP's pixels of a JPEG differ from PIL's by up to 3 levels in up to a fifth of
# the pixels. With GIMP_PEER_DECODE=pil (the default) every photo is first decoded by PIL
# (convert to RGB, no EXIF rotation) into a temporary PNG that GIMP then loads, so that the
# output differs from PIL's decode of the input only where the filter changed it; when PIL is
# missing it says so and falls back to GIMP's own decoder. GIMP_PEER_DECODE=gimp has GIMP load
# the photos themselves.
#
# One gimp-console process treats the whole set, with HOME and the XDG directories pointed at a
# temporary folder. Prints one line per photo; exits 1 if GIMP failed on any photo, 2 on bad
# arguments. If gimp-console is missing it installs Debian's gimp (as root or through sudo);
# when that cannot be done it says so and exits 0.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 CORPUS_DIR OUT_DIR" >&2
    exit 2
fi
CORPUS=$1
OUT=$2
PY=/usr/bin/python3

if [ ! -f "$CORPUS/corpus.json" ]; then
    echo "gimp_peer: no corpus.json in $CORPUS" >&2
    exit 2
fi

if ! command -v gimp-console >/dev/null 2>&1; then
    echo "gimp_peer: gimp-console is missing; installing Debian's gimp"
    SUDO=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            SUDO=(sudo -n)
        else
            echo "gimp_peer: not root and no password-less sudo: cannot install gimp; nothing done"
            exit 0
        fi
    fi
    install_gimp() {
        "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y --no-install-recommends gimp >/dev/null 2>&1
    }
    if ! install_gimp; then
        "${SUDO[@]}" apt-get update >/dev/null 2>&1 || true
        install_gimp || true
    fi
    if ! command -v gimp-console >/dev/null 2>&1; then
        echo "gimp_peer: gimp could not be installed; nothing done"
        exit 0
    fi
fi

DECODE=${GIMP_PEER_DECODE:-pil}
case "$DECODE" in
    pil)
        if ! "$PY" -c 'import PIL.Image' 2>/dev/null; then
            echo "gimp_peer: PIL is missing from $PY; GIMP decodes the photos itself" >&2
            DECODE=gimp
        fi ;;
    gimp) ;;
    *) echo "gimp_peer: GIMP_PEER_DECODE must be pil or gimp" >&2; exit 2 ;;
esac

mkdir -p "$OUT"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/gimp_peer.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home"

# Plan: validates the corpus, removes stale outputs, writes the Script-Fu batch and the list of
# photos (index, id, output path, number of squares) for the report.
"$PY" - "$CORPUS" "$OUT" "$WORK" "$DECODE" <<'PY'
import json, math, os, sys

corpus_dir, out_dir, work, decode = sys.argv[1:5]
if decode == "pil":
    from PIL import Image
    os.makedirs(os.path.join(work, "in"))
with open(os.path.join(corpus_dir, "corpus.json"), encoding="utf-8") as f:
    photos = json.load(f)["photos"]

def scm_str(s):
    if any(ord(c) < 32 or ord(c) == 127 for c in s):
        raise SystemExit("gimp_peer: control character in name %r" % s)
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'

EPS = 1e-9
plan, calls, seen = [], [], set()
for i, p in enumerate(photos):
    pid = str(p["id"])
    if (not pid or "/" in pid or "\0" in pid or pid.startswith(".")) or pid in seen:
        raise SystemExit("gimp_peer: unusable or repeated photo id %r" % pid)
    seen.add(pid)
    src = os.path.abspath(os.path.join(corpus_dir, p["file"]))
    dst = os.path.abspath(os.path.join(out_dir, pid + ".png"))
    if os.path.lexists(dst):
        os.remove(dst)
    photo = src
    if decode == "pil":
        # GIMP then reads exactly the pixels that PIL decodes from the photo.
        decoded = os.path.join(work, "in", "%d.png" % i)
        try:
            with Image.open(src) as im:
                im.convert("RGB").save(decoded, compress_level=1)
            src = decoded
        except Exception as err:
            print("gimp_peer: PIL cannot decode %s: %s" % (src, err), file=sys.stderr)
            plan.append({"index": i, "id": pid, "photo": photo, "dst": dst, "squares": 0,
                         "error": "PIL could not decode"})
            continue
    rects = []
    for e in p.get("eyes", []):
        if not e.get("must_treat"):
            continue
        x, y, r = float(e["x"]), float(e["y"]), float(e["r"])
        x0, x1 = math.ceil(x - 2 * r - EPS), math.floor(x + 2 * r + EPS)
        y0, y1 = math.ceil(y - 2 * r - EPS), math.floor(y + 2 * r + EPS)
        if x1 >= x0 and y1 >= y0:
            rects.append((x0, y0, x1 - x0 + 1, y1 - y0 + 1))
    plan.append({"index": i, "id": pid, "photo": photo, "dst": dst, "squares": len(rects)})
    calls.append("(gp-run %d %s %s '(%s))" % (
        i, scm_str(src), scm_str(dst),
        " ".join("(%d %d %d %d)" % r for r in rects)))

status = os.path.join(work, "status.txt")
with open(os.path.join(work, "batch.scm"), "w", encoding="utf-8") as f:
    f.write(r"""
(define gp-port (open-output-file %s))
(define (gp-log . items)
  (for-each (lambda (s) (display s gp-port) (display " " gp-port)) items)
  (newline gp-port))
(define (gp-treat in out rects)
  (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE in in))))
    (if (not (= (car (gimp-image-base-type img)) RGB))
        (gimp-image-convert-rgb img))
    (if (not (= (car (gimp-image-get-precision img)) PRECISION-U8-GAMMA))
        (gimp-image-convert-precision img PRECISION-U8-GAMMA))
    (for-each
      (lambda (layer)
        (if (= (car (gimp-drawable-has-alpha layer)) TRUE)
            (gimp-drawable-curves-spline layer HISTOGRAM-ALPHA 4 #(0.0 1.0 1.0 1.0))))
      (vector->list (cadr (gimp-image-get-layers img))))
    (let* ((layer (car (gimp-image-flatten img)))
           (w (car (gimp-image-width img)))
           (h (car (gimp-image-height img)))
           (applied 0))
      (gimp-selection-none img)
      (for-each
        (lambda (r)
          (gimp-image-select-rectangle img CHANNEL-OP-ADD
                                       (car r) (cadr r) (caddr r) (cadddr r)))
        rects)
      ; An empty selection would mean the whole layer: treat only when it is not.
      (if (= (car (gimp-selection-is-empty img)) FALSE)
          (begin (plug-in-red-eye-removal RUN-NONINTERACTIVE img layer 50)
                 (set! applied 1)))
      (gimp-selection-none img)
      (file-png-save2 RUN-NONINTERACTIVE img layer out out 0 9 0 0 0 0 0 0 0)
      (gimp-image-delete img)
      (list w h applied))))
(define (gp-run index in out rects)
  (let ((res (catch #f (gp-treat in out rects))))
    (if (pair? res)
        (gp-log index "ok" (car res) (cadr res) (caddr res))
        (gp-log index "fail"))))
(gimp-context-push)
(gimp-context-set-antialias FALSE)
(gimp-context-set-feather FALSE)
""" % scm_str(status))
    # Never rotate by the EXIF orientation: the annotations are in stored pixels.
    for mime in ("image/jpeg", "image/png", "image/tiff", "image/webp", "image/heif"):
        f.write('(gimp-attach-parasite (list %s 0 "no"))\n'
                % scm_str("gimp-metadata-exif-rotate(%s)" % mime))
    f.write("\n".join(calls))
    f.write("\n(gimp-context-pop)\n(close-output-port gp-port)\n")
with open(os.path.join(work, "plan.json"), "w", encoding="utf-8") as f:
    json.dump(plan, f)
PY

scm_path=${WORK//\\/\\\\}
scm_path=${scm_path//\"/\\\"}
rc=0
HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_CACHE_HOME=$WORK/home/.cache \
XDG_DATA_HOME=$WORK/home/.local/share GIMP2_DIRECTORY=$WORK/home/gimp \
    gimp-console -i -d -f --pdb-compat-mode=on \
        -b "(load \"$scm_path/batch.scm\")" -b '(gimp-quit 0)' \
        </dev/null >"$WORK/gimp.log" 2>&1 || rc=$?

report_rc=0
"$PY" - "$WORK" "$rc" <<'PY' || report_rc=$?
import json, os, sys

work, rc = sys.argv[1], int(sys.argv[2])
plan = json.load(open(os.path.join(work, "plan.json"), encoding="utf-8"))
status = {}
path = os.path.join(work, "status.txt")
if os.path.exists(path):
    for line in open(path, encoding="utf-8"):
        parts = line.split()
        if parts:
            status[int(parts[0])] = parts[1:]
failed = 0
for p in plan:
    s = status.get(p["index"])
    if s and s[0] == "ok" and os.path.isfile(p["dst"]):
        what = "treated %d square(s)" % p["squares"] if s[3] == "1" else "unchanged"
        print("ok    %-20s %sx%s  %s -> %s" % (p["id"], s[1], s[2], what, p["dst"]))
    else:
        failed += 1
        print("FAIL  %-20s %s %s" % (p["id"], p.get("error", "GIMP failed on"), p["photo"]))
if rc != 0:
    print("gimp_peer: gimp-console exited with %d" % rc, file=sys.stderr)
sys.exit(1 if failed or rc else 0)
PY
if [ "$report_rc" -ne 0 ]; then
    echo "--- last lines of gimp-console's output ---" >&2
    tail -n 40 "$WORK/gimp.log" >&2
    exit 1
fi
