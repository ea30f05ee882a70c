#!/usr/bin/env python3
"""Writes the seed corpora of the process and kernels fuzzers (fuzz/corpus/process and
fuzz/corpus/kernels).

The two fuzzers read their inputs through FuzzedDataProvider, which takes every integer from
the end of the input, most significant byte first. The encoder below writes the values in the
order the fuzzers read them and reverses the bytes at the end, so each seed is one chosen call:
every de-red method on painted portraits, dumps into the scratch directory, odd sizes, padded
rows, refused records, each kernel family with sizes it accepts. The fuzzers stay free to read
any bytes; a change of their reading order only makes these seeds mean other calls.

    fuzz/make_seeds.py [--verbose-level]   (--verbose-level: library logs at level 0, to check
                                            with OCU_FUZZ_VERBOSE=1 what a seed reaches)
"""
import math
import os
import struct
import sys

ROOT = os.path.dirname(os.path.abspath(__file__))


class Enc:
    """Values in FuzzedDataProvider's reading order."""

    def __init__(self):
        self.stream = []

    def ir(self, lo, hi, v, bits=32):
        assert lo <= v <= hi, (lo, hi, v)
        rng, n, off = hi - lo, 0, 0
        while off < bits and (rng >> off) > 0:
            n += 1
            off += 8
        r = v - lo
        for i in reversed(range(n)):
            self.stream.append((r >> (8 * i)) & 0xFF)

    def u8(self, v):
        self.ir(0, 255, v, 8)

    def boolean(self, b):
        self.u8(1 if b else 0)

    def u32(self, v):
        self.ir(0, 2**32 - 1, v)

    def i32(self, v):
        self.ir(-2**31, 2**31 - 1, v)

    def i16(self, v):
        self.ir(-2**15, 2**15 - 1, v, 16)

    def float_in(self, lo, hi, v):
        p = (v - lo) / (hi - lo)
        self.u32(max(0, min(2**32 - 1, int(round(p * (2**32 - 1))))))

    # fuzz_support.cpp: interestingFloat / interestingInt
    FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 30.0, -30.0, 90.0, 1e-6, 1e6, 1e30, -1e30,
              "FLT_MAX", "-FLT_MAX", "FLT_MIN", "denorm", "inf", "-inf", "nan",
              2147483648.0, -2147483904.0]
    INTS = [0, 1, -1, 2, 7, 8, 16, 255, 256, 32760, 32761, 65536, 2**31 - 1, 2**31 - 2,
            -2**31, -2**31 + 1, (2**31 - 1) // 2, -(2**30)]

    def ifloat(self, v):
        """One of the listed values by its text or number; else a value in [-2, 2]."""
        for i, f in enumerate(self.FLOATS):
            if (isinstance(v, str) and v == f) or (not isinstance(v, str) and not isinstance(f, str)
                                                   and f == v and math.copysign(1, f) == math.copysign(1, v)):
                self.u8(i)
                return
        assert -2.0 <= v <= 2.0, v
        self.u8(100)
        self.float_in(-2.0, 2.0, v)

    def iint(self, v):
        if v in self.INTS:
            self.u8(self.INTS.index(v))
        elif -64 <= v <= 1024:
            self.u8(100)
            self.ir(-64, 1024, v)
        else:
            self.u8(250)
            self.i32(v)

    def data(self):
        return bytes(reversed(self.stream))


# ------------------------------------------------------------------ process fuzzer
METHODS = ["rough", "delphi", "gimpV1", "gimpV2"]
VERBOSE = False


def process_seed(method="gimpV2", enable=True, dumps=False, dump_bits=0, radius=3,
                 color=0x0000FF, profile=1, check=None, refine=None, nv21=False, w=200, h=160,
                 pad_y=0, pad_uv=None, in_place=False, portrait=True, faces_painted=1, seed=3,
                 pupil=0, yaw=0.0, noise=2, base=120, flat_noise=False, fill=0x33, faces=None,
                 spoil=None, spoil_dst=True):
    """faces: list of dicts (how, synthetic, count, scores, point_score, region_score, null,
    pose, moves, singles); faceNum is len(faces), or the int given as faces."""
    e = Enc()
    e.ir(0, 3, METHODS.index(method))
    e.u8(200 if enable else 0)
    e.u8(0 if dumps else 100)
    e.u8(dump_bits)
    e.ir(-2, 20, radius)
    e.u32(color)
    e.ir(0, 3, profile)
    for i in range(11):
        if profile == 3:
            e.ifloat(check[i])
        elif profile == 2:
            e.boolean(i in check)
            if i in check:
                e.ifloat(check[i])
    if refine:
        e.u8(0)
        for i in range(4):
            e.boolean(i in refine)
            if i in refine:
                e.ifloat(refine[i])
    else:
        e.u8(200)
    # Init parameters: level, dump path present.
    if VERBOSE:
        e.u8(0)
        e.ir(0, 7, 0)
    else:
        e.u8(100)
    if dumps:
        e.u8(100)
    # Photograph.
    e.boolean(nv21)
    e.ir(1, 512, w)
    e.ir(1, 512, h)
    e.boolean(pad_y == 0)
    if pad_y:
        e.ir(1, 24, pad_y)
    if pad_uv is None:
        e.u8(0)
    else:
        e.u8(250)
        e.ir(0, 24, pad_uv)
    e.u8(0 if in_place else 100)
    e.u8(0 if portrait else 200)
    portrait = portrait and w >= 16 and h >= 16
    if portrait:
        e.ir(1, 3, faces_painted)
        e.u8(seed)
        e.ir(0, 2, pupil)
        e.boolean(yaw == 0.0)
        if yaw != 0.0:
            e.float_in(-60.0, 60.0, yaw)
        e.ir(0, 6, noise)
    e.u8(base)
    e.boolean(flat_noise)
    if not in_place:
        e.u8(fill)
    # Landmark records.
    if isinstance(faces, int):
        assert faces <= 0
        e.u8(-faces)
        face_list = []
    else:
        face_list = faces if faces is not None else [{}]
        e.u8(8)
        e.ir(0, 8, len(face_list))
    for f in face_list:
        how = f.get("how", 0 if portrait else 2)
        e.ir(0, 3, how)
        if how == 2 or (how <= 1 and not portrait):
            s = f.get("synthetic", {})
            e.ir(-8, h + 8, s.get("cy", h // 2))
            e.ir(0, 200, s.get("eyeW", 40))
            e.ir(0, 100, s.get("eyeH", 20))
            e.ir(0, 60, s.get("iris", 8))
            for cx in s.get("cx", (w // 3, 2 * w // 3)):
                e.ir(-8, w + 8, cx)
        elif how == 3:
            raw = f["raw"]  # 30 (x, y): left contour, left pupil, right contour, right pupil
            assert len(raw) == 30
            for x, y in raw:
                e.iint(x)
                e.iint(y)
        moves = f.get("moves")
        e.boolean(moves is not None)
        if moves is not None:
            # (point, axis) -> ("near", d) or ("far", value), points in the order of "raw"
            for k in range(30):
                for axis in range(2):
                    m = moves.get((k, axis))
                    if m is None:
                        e.u8(0)
                    elif m[0] == "near":
                        e.u8(200)
                        e.ir(-12, 12, m[1])
                    else:
                        e.u8(240)
                        e.iint(m[1])
        count = f.get("count", 106)
        if count == 106:
            e.u8(0)
        elif count == 101:
            e.u8(210)
        elif 0 <= count <= 100:
            e.u8(230)
            e.ir(0, 100, count)
        else:
            e.u8(255)
            e.ir(-3, 400, count)
        scores = f.get("scores", 12)
        if scores == 12:
            e.u8(0)
        elif scores == 10:
            e.u8(200)
        else:
            e.u8(230)
            e.ir(-2, 20, scores)
        for key in ("point_score", "region_score"):
            v = f.get(key)
            if v is None:
                e.u8(0)
            else:
                e.u8(220)
                e.ifloat(v)
        singles = f.get("singles", [])  # (point index, value, region index, value)
        e.ir(0, 3, len(singles))
        n, sc = max(count, 0), max(scores, 0)
        for pi, pv, ri, rv in singles:
            # a[index()] = value(): C++17 reads the value first.
            if n > 0:
                e.ifloat(pv)
                e.ir(0, n - 1, pi)
            if sc > 0:
                e.ifloat(rv)
                e.ir(0, sc - 1, ri)
        e.u8(0 if f.get("null") else 100)
        for a in f.get("pose", (None, None, None)):
            if a is None:
                e.u8(0)
            else:
                e.u8(220)
                e.ifloat(a)
    # An unusable image record, read last: short luma rows, no chroma plane, short chroma rows,
    # destination rows of another length.
    if spoil is not None:
        e.u8({"short_luma": 250, "no_chroma": 251, "short_chroma": 252, "dst_stride": 253}[spoil])
        if not in_place:
            e.boolean(spoil_dst)
    return e.data()


def process_seeds():
    red_portrait = [{}]
    s = {}
    for m in METHODS:
        s["method_%s" % m] = process_seed(method=m, w=256, h=200, faces=red_portrait)
    s["in_place_nv12_two_faces"] = process_seed(method="rough", in_place=True, w=512, h=256,
                                                faces_painted=2, pupil=2, faces=[{}, {}])
    s["odd_size_padded_nv21"] = process_seed(method="delphi", nv21=True, w=257, h=201, pad_y=5,
                                             pad_uv=9, faces=[{"count": 101, "scores": 10}])
    s["dumps_all_marks"] = process_seed(method="gimpV1", dumps=True, dump_bits=0x3F, w=256, h=200,
                                        color=0x0000FF, radius=2, faces=red_portrait)
    s["dumps_disabled_program"] = process_seed(enable=False, dumps=True, dump_bits=0x23,
                                               w=64, h=48, faces=red_portrait)
    s["eight_synthetic_faces"] = process_seed(method="gimpV2", profile=0, portrait=False, w=256,
                                              h=128, flat_noise=True,
                                              faces=[{"synthetic": {"cy": 16 * (i + 1), "eyeW": 30 + 9 * i,
                                                                    "eyeH": 8 + 3 * i, "iris": 2 + 2 * i,
                                                                    "cx": (20 + 8 * i, 200 - 8 * i)}}
                                                     for i in range(8)])
    extremes = [(2**31 - 1, -2**31), (-2**31, 2**31 - 1), (0, 0), (-1, 511), (65536, 7)] * 6
    s["raw_extreme_coords"] = process_seed(method="rough", profile=0, portrait=False, w=64, h=64,
                                           faces=[{"how": 3, "raw": extremes}])
    s["short_record_refused"] = process_seed(faces=[{}, {"count": 100, "scores": 11}])
    s["nonfinite_scores_poses"] = process_seed(method="delphi", faces=[
        {"point_score": "nan", "region_score": "inf", "pose": ("nan", "inf", "-FLT_MAX"),
         "singles": [(96, "-inf", 3, "nan"), (40, 1e30, 0, "denorm")]}])
    s["null_region_scores"] = process_seed(faces=[{"null": True}])
    s["negative_face_count"] = process_seed(faces=-5)
    s["permissive_checks_noise"] = process_seed(method="gimpV1", profile=0, portrait=False, w=97,
                                                h=63, flat_noise=True, faces=[
        {"synthetic": {"cy": 30, "eyeW": 60, "eyeH": 40, "iris": 12, "cx": (0, 96)},
         "moves": {(0, 0): ("near", -12), (6, 1): ("far", -1), (13, 0): ("near", 12)}}])
    s["refine_zero_scales"] = process_seed(method="gimpV2", profile=0, refine={0: 0.0, 2: 0.0},
                                           faces=red_portrait)
    s["tiny_in_place"] = process_seed(in_place=True, w=3, h=5, portrait=False, faces=[{}])
    s["hostile_thresholds"] = process_seed(method="rough", profile=3,
                                           check={i: v for i, v in enumerate(
                                               ["nan", "inf", 0.0, -1.0, "FLT_MAX", "denorm", 1e-6,
                                                90.0, -30.0, 1e30, "-inf"])},
                                           faces=red_portrait)
    # Thresholds at the float extremes that let every eye through to the treatment.
    s["extreme_thresholds_pass"] = process_seed(method="delphi", profile=3, w=256, h=200,
                                                check={i: v for i, v in enumerate(
                                                    ["FLT_MAX", -1e30, "denorm", -1.0, "FLT_MIN",
                                                     "-FLT_MAX", "FLT_MAX", 1e30, 1e30, "FLT_MAX",
                                                     "denorm"])},
                                                faces=red_portrait)
    s["spoilt_source_rows"] = process_seed(method="rough", faces=red_portrait, spoil="short_luma",
                                           spoil_dst=False)
    s["spoilt_in_place_chroma"] = process_seed(method="gimpV1", in_place=True, dumps=True,
                                               dump_bits=0x3F, faces=red_portrait,
                                               spoil="no_chroma")
    s["spoilt_destination_stride"] = process_seed(method="delphi", w=200, h=160, pad_y=6,
                                                  faces=red_portrait, spoil="dst_stride")
    return s


# ------------------------------------------------------------------ kernels fuzzer
FORMATS = {"gray": 0, "nv12": 1, "nv21": 2, "bgr": 3, "rgb": 4, "bgra": 5, "argb": 6, "rgba": 7,
           "i420": 8, "yuv": 9, "yv12": 10, "s32": 11, "s16": 12, "g32": 13, "u16": 14, "f32": 15,
           "p010": 25, "p016": 26}
PLANES = {"nv12": 2, "nv21": 2, "p010": 2, "p016": 2, "i420": 3, "yuv": 3, "yv12": 3}


def k_side(e, v, typical):
    e.u8(0)
    e.ir(1, typical, v)


def k_image(e, fmt, pad=0, fill=90, noise=True):
    """The planes of makeImage for a format with the width and height already read."""
    e.u8(fill)
    e.boolean(noise)
    planes = PLANES.get(fmt, 1)
    for i in range(3):
        e.u8(160 + pad if pad else 0)
        if i >= planes:
            e.boolean(False)  # no unused plane
            continue
        e.u8(100)  # present
        e.u8(100)  # aligned
    return None


def k_any_image(e, fmt, w, h, pad=0, noise=True):
    e.u8(FORMATS[fmt])
    k_side(e, w, 300)
    k_side(e, h, 200)
    k_image(e, fmt, pad, noise=noise)


def kernels_seeds():
    s = {}
    # Guided filter: every mode, with and without dithering, the pool and the memory pool.
    for mode, dither, tasks, pool in [(0, False, True, True), (1, False, False, False),
                                      (2, True, True, False), (3, False, False, True),
                                      (0, True, False, False)]:
        e = Enc()
        e.ir(0, 5, 0)
        k_any_image(e, "gray", 96, 64)
        e.boolean(True)  # same geometry
        k_image(e, "gray")
        k_image(e, "gray", pad=4)
        e.boolean(True)
        e.ir(0, 40, 16)
        e.boolean(True)
        e.ir(0, 5, 4 if mode == 1 else 2)
        e.boolean(True)
        e.ir(0, 3, mode)
        e.boolean(dither)
        e.ifloat(0.01)
        e.boolean(tasks)
        e.boolean(pool)
        e.ifloat(2.0)  # the wrapper's radius
        s["guided_mode%d%s" % (mode, "_dither" if dither else "")] = e.data()

    # Resize family: the format and mode pairs of the documented table, a stripe of rows.
    for name, fmt, dw, dh, mode, rows, bilinear, on_pool in [
            ("gray_bilinear_down", "gray", 61, 37, 2, None, True, False),
            ("gray_area", "gray", 40, 30, 4, (3, 17), False, False),
            ("gray_nearest_up", "gray", 211, 150, 3, None, False, False),
            ("rgb_bilinear", "rgb", 50, 41, 1, (0, 20), False, False),
            ("nv21_bilinear_pool", "nv21", 64, 48, 2, None, True, True),
            ("nv12_mode1", "nv12", 46, 30, 1, None, False, False),
            ("u16_nearest", "u16", 33, 70, 3, (10, 70), False, False),
            ("rgba_to_bgr", "rgba", 30, 20, 2, None, False, True)]:
        e = Enc()
        e.ir(0, 5, 1)
        k_any_image(e, fmt, 120, 80)
        if fmt == "rgba":  # a destination of another format
            e.boolean(False)
            k_any_image(e, "bgr", dw, dh)
        else:
            e.boolean(True)
            k_side(e, dw, 300)
            k_side(e, dh, 200)
            k_image(e, fmt)
        e.boolean(True)
        e.ir(0, 5, mode)
        e.boolean(rows is not None)
        if rows is not None:
            e.boolean(True)
            e.ir(-2, dh, rows[0])
            e.boolean(True)
            e.ir(-2, dh + 2, rows[1])
        e.boolean(bilinear)
        e.u8(0 if on_pool else 100)
        if on_pool:
            e.boolean(True)
        s["resize_" + name] = e.data()

    # Window sums: each sum, the float mean and both reflections, with one or several bands.
    for which, w, h, k, band in [(0, 37, 29, 7, 3), (1, 64, 40, 15, 12), (2, 5, 9, 3, 1),
                                 (3, 50, 33, 9, 4), ("u8", 20, 15, 7, 1), ("f32", 13, 30, 5, 1)]:
        e = Enc()
        e.ir(0, 5, 2)
        e.boolean(True)
        e.ir(1, 80, w)
        e.boolean(True)
        e.ir(1, 80, h)
        e.boolean(True)
        e.ir(1, 24, k)
        reflection = isinstance(which, str)
        e.u8(0 if reflection else 100)
        e.boolean(True)
        e.ir(0, 9, 3)  # pitch beyond the minimum
        e.boolean(True)
        e.ir(1, 12, band)
        if reflection:
            e.boolean(which == "f32")
            e.u32(12345)
            s["window_reflect_" + which] = e.data()
            continue
        e.ir(0, 3, which)
        e.u32(777)
        e.u32(4242)
        if which == 3:
            e.u32(99)
            e.boolean(True)  # divisor k * k
        s["window_sums_%d" % which] = e.data()

    # Stripe blurs: the three row kernels over a stripe and on the pool.
    for which, fmt, dst_fmt, radius in [(0, "gray", "gray", 3), (1, "gray", "gray", 5),
                                        (2, "gray", "u16", 2), (3, "gray", "gray", 7),
                                        (4, "gray", "gray", 1), (5, "gray", "u16", 4)]:
        e = Enc()
        e.ir(0, 5, 3)
        k_any_image(e, fmt, 70, 45)
        e.boolean(True)
        e.boolean(dst_fmt == fmt)
        k_image(e, dst_fmt)
        e.boolean(True)
        e.ir(0, 12, radius)
        e.boolean(which < 3)
        if which < 3:
            e.ir(-1, 45, 5)
            e.ir(-1, 46, 40)
        e.ir(0, 5, which)
        e.boolean(True)
        s["blur_%d" % which] = e.data()

    # Colour conversions: both chroma orders whole and by rows, RGB to YUV and the general one.
    for which, from_yuv, nv12, w, h in [(0, True, True, 64, 40), (1, True, False, 33, 21),
                                        (2, True, True, 48, 30), (3, False, True, 40, 24),
                                        (4, False, False, 26, 18), (4, True, False, 30, 16)]:
        e = Enc()
        e.ir(0, 5, 4)
        e.boolean(from_yuv)
        k_side(e, w, 200)
        k_side(e, h, 120)
        e.boolean(True)  # same size
        src_fmt = ("nv12" if nv12 else "nv21") if from_yuv else "rgb"
        if from_yuv:
            e.boolean(nv12)
        k_image(e, src_fmt)
        if not from_yuv:
            e.boolean(nv12)
        k_image(e, "rgb" if from_yuv else ("nv12" if nv12 else "nv21"))
        e.u8(100)  # keep the destination format
        e.ir(0, 4, which)
        e.ir(-2, h + 2, 4)
        e.ir(-2, h + 2, h - 3)
        if which == 2:
            e.boolean(nv12)
        s["convert_%d_%s" % (which, src_fmt)] = e.data()

    # Copies, created images, pool images and images laid out over a buffer.
    e = Enc()
    e.ir(0, 5, 5)
    e.ir(0, 3, 0)
    k_any_image(e, "nv21", 40, 30)
    e.boolean(True)
    k_image(e, "nv21", pad=6)
    e.boolean(True)
    e.iint(4)  # not listed: read as a small value
    e.iint(20)
    s["copy_rows_nv21"] = e.data()
    for which, fmt, w, h, bx, by, pool in [(1, "rgb", 31, 17, 0, 0, False),
                                           (2, "gray", 50, 40, 4, 3, True),
                                           (2, "nv12", 20, 10, 2, 2, False),
                                           (3, "u16", 12, 9, 1, 5, None)]:
        e = Enc()
        e.ir(0, 5, 5)
        e.ir(0, 3, which)
        e.u8(FORMATS[fmt])
        e.boolean(True)
        e.ir(-2, 300, w)
        e.boolean(True)
        e.ir(-2, 300, h)
        if which >= 2:
            e.boolean(True)
            e.ir(0, 16, bx)
            e.boolean(True)
            e.ir(0, 16, by)
        if which == 2:
            e.boolean(pool)
        if which == 3:
            e.ir(0, 1 << 16, 4096)
        s["image_%d_%s" % (which, fmt)] = e.data()
    return s


def write(target, seeds):
    out = os.path.join(ROOT, "corpus", target)
    os.makedirs(out, exist_ok=True)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print("%s: %d seeds in %s" % (target, len(seeds), out))


if __name__ == "__main__":
    VERBOSE = "--verbose-level" in sys.argv[1:]
    write("process", process_seeds())
    write("kernels", kernels_seeds())
