// Per-element-type members of the resize family: one plane of interleaved channels, scaled
// bilinearly with 8-bit weights, with integer shortcuts for exact 2x and 4x ratios.
//
// Internal to the resize sources. Every destination row is computed from its own index alone
// (mapping, cached horizontal rows), so any cutting of the rows into stripes writes the same
// bytes, and a stripe never writes outside its own rows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "imgproc/nti_resize_rows.h"
#include "ntiBase/nti_mem.h"
#include "ntiBase/nti_result.h"

namespace nti_resize_detail {

// One plane: `width` pixels of `channels` interleaved elements per row.
struct PlaneRef {
  uint8_t* data;
  int32_t stride;  // bytes
  int32_t width;
  int32_t height;
};

template <typename T>
inline const T* rowOf(const PlaneRef& p, int32_t y) {
  return reinterpret_cast<const T*>(p.data + static_cast<ptrdiff_t>(y) * p.stride);
}
template <typename T>
inline T* mutableRowOf(const PlaneRef& p, int32_t y) {
  return reinterpret_cast<T*>(p.data + static_cast<ptrdiff_t>(y) * p.stride);
}

// Source samples and weight of destination index d (see nti_resize.h).
struct Tap {
  int32_t i0;
  int32_t i1;
  int32_t w;  // weight of i1, 0 ... 255
};

inline Tap mapIndex(int32_t d, float scale, int32_t srcLen) {
  const float f = scale * (static_cast<float>(d) + 0.5f) - 0.5f;
  const float last = static_cast<float>(srcLen - 1);
  // Both bounds are clamped into [0, S - 1] before any conversion to an integer.
  const float lo = std::min(std::max(f, 0.0f), last);
  const float hi = std::min(std::max(f + 1.0f, 0.0f), last);
  Tap t;
  t.i0 = static_cast<int32_t>(lo);
  t.i1 = static_cast<int32_t>(hi);
  const float frac = std::min(std::fabs(f - static_cast<float>(t.i0)), 255.0f / 256.0f);
  t.w = static_cast<int32_t>(frac * 256.0f);
  return t;
}

inline float axisScale(int32_t srcLen, int32_t dstLen) {
  return static_cast<float>(srcLen) / static_cast<float>(dstLen);
}

// Arithmetic per element type: H holds a horizontally interpolated value (x256), V the vertical
// sum (x65536), Wide the integer shortcuts.
template <typename T>
struct Traits;

template <>
struct Traits<uint8_t> {
  using H = uint16_t;
  using V = uint32_t;
  using Wide = int32_t;
  // Truncates rather than rounds, unlike the wider members: the 8-bit results feed the
  // library's byte-exact output, which is defined with truncation here.
  static uint8_t finish(V v) { return static_cast<uint8_t>(std::min<V>(v >> 16, 255u)); }
};

template <>
struct Traits<int16_t> {
  using H = int32_t;
  using V = int32_t;  // |H0 (256 - w) + H1 w| <= 2^31: fits
  using Wide = int32_t;
  // Nearest, halves away from zero.
  static int16_t finish(V v) {
    const int32_t q = v >= 0 ? (v + 32768) >> 16 : (v + 32767) >> 16;
    return static_cast<int16_t>(std::min<int32_t>(std::max<int32_t>(q, -32768), 32767));
  }
};

template <>
struct Traits<uint16_t> {
  using H = uint32_t;
  using V = uint32_t;  // <= 65535 * 65536, and + 32768 still below 2^32
  using Wide = int32_t;
  static uint16_t finish(V v) { return static_cast<uint16_t>(std::min<V>((v + 32768u) >> 16, 65535u)); }
};

template <>
struct Traits<uint32_t> {
  using H = uint64_t;
  using V = uint64_t;
  using Wide = int64_t;
  static uint32_t finish(V v) {
    return static_cast<uint32_t>(std::min<V>((v + 32768u) >> 16, 0xffffffffu));
  }
};

template <>
struct Traits<int32_t> {
  using H = int64_t;
  using V = int64_t;
  using Wide = int64_t;
  static int32_t finish(V v) {
    const int64_t q = v >= 0 ? (v + 32768) >> 16 : (v + 32767) >> 16;
    return static_cast<int32_t>(std::min<int64_t>(
        std::max<int64_t>(q, std::numeric_limits<int32_t>::min()),
        std::numeric_limits<int32_t>::max()));
  }
};

template <typename T>
inline T clampTo(typename Traits<T>::Wide v) {
  using W = typename Traits<T>::Wide;
  return static_cast<T>(std::min<W>(std::max<W>(v, static_cast<W>(std::numeric_limits<T>::min())),
                                    static_cast<W>(std::numeric_limits<T>::max())));
}

// Rounded halving (u + v + 1) >> 1 and rounded 2x2 mean (a + b + c + d + 2) >> 2 (the latter
// equals (s >> 2) + ((s >> 1) & 1)); arithmetic shifts for signed samples.
template <typename T>
inline T half(T u, T v) {
  using W = typename Traits<T>::Wide;
  return static_cast<T>((static_cast<W>(u) + static_cast<W>(v) + 1) >> 1);
}
template <typename T>
inline T mean4(T a, T b, T c, T d) {
  using W = typename Traits<T>::Wide;
  return static_cast<T>((static_cast<W>(a) + static_cast<W>(b) + static_cast<W>(c) +
                         static_cast<W>(d) + 2) >> 2);
}
// (wa a + wb b + 4) >> 3, saturated.
template <typename T>
inline T eighths(T a, T b, int wa, int wb) {
  using W = typename Traits<T>::Wide;
  return clampTo<T>((static_cast<W>(wa) * a + static_cast<W>(wb) * b + 4) >> 3);
}

// Channel order: destination channel c reads source channel map[c] of a pixel of SC elements.
template <int DC>
struct ChannelMap {
  int c[DC];
};
template <int DC>
constexpr ChannelMap<DC> identityMap() {
  ChannelMap<DC> m{};
  for (int i = 0; i < DC; ++i) m.c[i] = i;
  return m;
}

// Two cached rows, keyed by source row. `keep` is the row that must survive an eviction.
template <typename E>
class RowCache {
 public:
  RowCache(E* a, E* b) : buf_{a, b} {}
  template <typename Make>
  const E* get(int32_t row, int32_t keep, Make&& make) {
    if (row_[0] == row) return buf_[0];
    if (row_[1] == row) return buf_[1];
    const int victim = row_[0] == keep ? 1 : 0;
    make(row, buf_[victim]);
    row_[victim] = row;
    return buf_[victim];
  }

 private:
  E* buf_[2];
  int32_t row_[2] = {-1, -1};
};

// One plane of single 8-bit samples, or of single 16-bit signed ones: the members with row
// kernels of their own (imgproc/nti_resize_rows.h), which give the same bytes as the loops here.
template <typename T, int SC, int DC>
constexpr bool kGreyU8 = std::is_same_v<T, uint8_t> && SC == 1 && DC == 1;
template <typename T, int SC, int DC>
constexpr bool kGreyS16 = std::is_same_v<T, int16_t> && SC == 1 && DC == 1;

// Shortcut selection.
enum : unsigned { kShortcutReduce = 1u, kShortcutEnlarge = 2u };

inline size_t alignUp16(size_t n) { return (n + 15u) & ~static_cast<size_t>(15u); }

// One working block from the kernel heap, released on every path.
class WorkBlock {
 public:
  explicit WorkBlock(size_t bytes)
      : p_(bytes <= static_cast<size_t>(std::numeric_limits<int>::max())
               ? static_cast<uint8_t*>(ntiMalloc(static_cast<int>(bytes)))
               : nullptr) {}
  ~WorkBlock() { ntiFree(p_); }
  WorkBlock(const WorkBlock&) = delete;
  WorkBlock& operator=(const WorkBlock&) = delete;
  uint8_t* get() const { return p_; }

 private:
  uint8_t* p_;
};

// ---------------------------------------------------------------- exact reductions
template <typename T, int SC, int DC>
void reduce2(const PlaneRef& src, const PlaneRef& dst, const ChannelMap<DC>& map,
             int32_t rowBegin, int32_t rowEnd) {
  const int32_t wd = dst.width;
  const nti::ResizeRows& rows = nti::resizeRows();
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    const T* __restrict__ s0 = rowOf<T>(src, 2 * y);
    const T* __restrict__ s1 = rowOf<T>(src, 2 * y + 1);
    T* __restrict__ out = mutableRowOf<T>(dst, y);
    if constexpr (kGreyU8<T, SC, DC>) {
      rows.reduce2RowU8(s0, s1, wd, out);
      continue;
    } else if constexpr (kGreyS16<T, SC, DC>) {
      rows.reduce2RowS16(s0, s1, wd, out);
      continue;
    }
    for (int c = 0; c < DC; ++c) {
      // Kept in a local: 8-bit stores could otherwise alias the map and defeat vectorising.
      const int m = map.c[c];
      for (int32_t x = 0; x < wd; ++x) {
        const ptrdiff_t l = static_cast<ptrdiff_t>(2 * x) * SC + m;
        out[x * DC + c] = mean4<T>(s0[l], s0[l + SC], s1[l], s1[l + SC]);
      }
    }
  }
}

template <typename T, int SC, int DC>
void reduce4(const PlaneRef& src, const PlaneRef& dst, const ChannelMap<DC>& map,
             int32_t rowBegin, int32_t rowEnd) {
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    const T* s[4];
    for (int i = 0; i < 4; ++i) s[i] = rowOf<T>(src, 4 * y + i);
    T* out = mutableRowOf<T>(dst, y);
    for (int32_t x = 0; x < dst.width; ++x) {
      const ptrdiff_t l = static_cast<ptrdiff_t>(4 * x) * SC;
      for (int c = 0; c < DC; ++c) {
        const ptrdiff_t m = map.c[c];
        auto at = [&](int r, int col) { return s[r][l + col * SC + m]; };
        const T q00 = mean4<T>(at(0, 0), at(0, 1), at(1, 0), at(1, 1));
        const T q01 = mean4<T>(at(0, 2), at(0, 3), at(1, 2), at(1, 3));
        const T q10 = mean4<T>(at(2, 0), at(2, 1), at(3, 0), at(3, 1));
        const T q11 = mean4<T>(at(2, 2), at(2, 3), at(3, 2), at(3, 3));
        out[x * DC + c] = mean4<T>(q00, q01, q10, q11);
      }
    }
  }
}

// ---------------------------------------------------------------- exact enlargements
// A source row doubled horizontally: the ends are the end pixels; between neighbours a and b,
// with m their rounded halving, the outputs are half(m, a) and half(m, b).
template <typename T, int SC, int DC>
void doubleRow(const T* r, int32_t srcWidth, const ChannelMap<DC>& map, T* out) {
  for (int c = 0; c < DC; ++c) {
    const int m = map.c[c];
    out[c] = r[m];
    out[static_cast<ptrdiff_t>(2 * srcWidth - 1) * DC + c] =
        r[static_cast<ptrdiff_t>(srcWidth - 1) * SC + m];
  }
  for (int32_t x = 0; x + 1 < srcWidth; ++x) {
    for (int c = 0; c < DC; ++c) {
      const int m = map.c[c];
      const T a = r[static_cast<ptrdiff_t>(x) * SC + m];
      const T b = r[static_cast<ptrdiff_t>(x + 1) * SC + m];
      const T mid = half<T>(a, b);
      out[static_cast<ptrdiff_t>(2 * x + 1) * DC + c] = half<T>(mid, a);
      out[static_cast<ptrdiff_t>(2 * x + 2) * DC + c] = half<T>(mid, b);
    }
  }
}

template <typename T, int SC, int DC>
int enlarge2(const PlaneRef& src, const PlaneRef& dst, const ChannelMap<DC>& map,
             int32_t rowBegin, int32_t rowEnd) {
  const size_t rowLen = static_cast<size_t>(dst.width) * DC;
  const size_t slot = alignUp16(rowLen * sizeof(T));
  WorkBlock block(2 * slot);
  NTI_CHECK_PTR(block.get());
  RowCache<T> cache(reinterpret_cast<T*>(block.get()), reinterpret_cast<T*>(block.get() + slot));
  const nti::ResizeRows& rows = nti::resizeRows();
  auto make = [&](int32_t r, T* out) {
    if constexpr (kGreyU8<T, SC, DC>)
      rows.doubleRowU8(rowOf<T>(src, r), src.width, out);
    else if constexpr (kGreyS16<T, SC, DC>)
      rows.doubleRowS16(rowOf<T>(src, r), src.width, out);
    else
      doubleRow<T, SC, DC>(rowOf<T>(src, r), src.width, map, out);
  };
  const int32_t last = 2 * src.height - 1;
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    T* out = mutableRowOf<T>(dst, y);
    if (y == 0 || y == last) {
      const T* a = cache.get(y == 0 ? 0 : src.height - 1, -1, make);
      std::copy(a, a + rowLen, out);
      continue;
    }
    // Rows 2j + 1 and 2j + 2 lie between source rows j and j + 1, nearer to j and to j + 1.
    const int32_t j = (y - 1) / 2;
    const T* a = cache.get(j, j + 1, make);
    const T* b = cache.get(j + 1, j, make);
    if constexpr (kGreyU8<T, SC, DC>) {
      if ((y & 1) != 0)
        rows.nearHalfRowU8(a, b, static_cast<int>(rowLen), out);
      else
        rows.nearHalfRowU8(b, a, static_cast<int>(rowLen), out);
    } else if constexpr (kGreyS16<T, SC, DC>) {
      if ((y & 1) != 0)
        rows.nearHalfRowS16(a, b, static_cast<int>(rowLen), out);
      else
        rows.nearHalfRowS16(b, a, static_cast<int>(rowLen), out);
    } else if ((y & 1) != 0) {
      for (size_t i = 0; i < rowLen; ++i) out[i] = half<T>(a[i], half<T>(a[i], b[i]));
    } else {
      for (size_t i = 0; i < rowLen; ++i) out[i] = half<T>(b[i], half<T>(b[i], a[i]));
    }
  }
  return ODKResultSuccess;
}

// Eighths weights of the four outputs between two neighbouring samples.
constexpr int kQuarterWeights[4][2] = {{7, 1}, {5, 3}, {3, 5}, {1, 7}};

template <typename T, int SC, int DC>
void quadrupleRow(const T* r, int32_t srcWidth, const ChannelMap<DC>& map, T* out) {
  for (int c = 0; c < DC; ++c) {
    const int m = map.c[c];
    const T first = r[m];
    const T lastv = r[static_cast<ptrdiff_t>(srcWidth - 1) * SC + m];
    out[c] = first;
    out[DC + c] = first;
    out[static_cast<ptrdiff_t>(4 * srcWidth - 2) * DC + c] = lastv;
    out[static_cast<ptrdiff_t>(4 * srcWidth - 1) * DC + c] = lastv;
  }
  for (int32_t x = 0; x + 1 < srcWidth; ++x) {
    for (int c = 0; c < DC; ++c) {
      const int m = map.c[c];
      const T a = r[static_cast<ptrdiff_t>(x) * SC + m];
      const T b = r[static_cast<ptrdiff_t>(x + 1) * SC + m];
      for (int k = 0; k < 4; ++k)
        out[static_cast<ptrdiff_t>(4 * x + 2 + k) * DC + c] =
            eighths<T>(a, b, kQuarterWeights[k][0], kQuarterWeights[k][1]);
    }
  }
}

template <typename T, int SC, int DC>
int enlarge4(const PlaneRef& src, const PlaneRef& dst, const ChannelMap<DC>& map,
             int32_t rowBegin, int32_t rowEnd) {
  const size_t rowLen = static_cast<size_t>(dst.width) * DC;
  const size_t slot = alignUp16(rowLen * sizeof(T));
  WorkBlock block(2 * slot);
  NTI_CHECK_PTR(block.get());
  RowCache<T> cache(reinterpret_cast<T*>(block.get()), reinterpret_cast<T*>(block.get() + slot));
  auto make = [&](int32_t r, T* out) {
    quadrupleRow<T, SC, DC>(rowOf<T>(src, r), src.width, map, out);
  };
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    T* out = mutableRowOf<T>(dst, y);
    if (y < 2 || y >= 4 * src.height - 2) {
      const T* a = cache.get(y < 2 ? 0 : src.height - 1, -1, make);
      std::copy(a, a + rowLen, out);
      continue;
    }
    const int32_t j = (y - 2) / 4;
    const int k = (y - 2) % 4;
    const T* a = cache.get(j, j + 1, make);
    const T* b = cache.get(j + 1, j, make);
    const int wa = kQuarterWeights[k][0];
    const int wb = kQuarterWeights[k][1];
    for (size_t i = 0; i < rowLen; ++i) out[i] = eighths<T>(a[i], b[i], wa, wb);
  }
  return ODKResultSuccess;
}

// ---------------------------------------------------------------- general bilinear
template <typename T, int SC, int DC>
int resizeGeneral(const PlaneRef& src, const PlaneRef& dst, const ChannelMap<DC>& map,
                  int32_t rowBegin, int32_t rowEnd) {
  using Tr = Traits<T>;
  using H = typename Tr::H;
  using V = typename Tr::V;
  const int32_t dw = dst.width;
  const size_t rowLen = static_cast<size_t>(dw) * DC;
  const size_t tables = alignUp16(2 * static_cast<size_t>(dw) * sizeof(uint16_t));
  const size_t slot = alignUp16(rowLen * sizeof(H));
  WorkBlock block(tables + 2 * slot);
  NTI_CHECK_PTR(block.get());
  uint16_t* wx = reinterpret_cast<uint16_t*>(block.get());
  uint16_t* x0 = wx + dw;
  const float sx = axisScale(src.width, dw);
  // i1 is i0 or i0 + 1. Where it is i0, the same value comes from the neighbour pair (i0, i0 + 1)
  // with weight 0, or (i0 - 1, i0) with weight 256 at the last column; so every column reads two
  // adjacent samples (a single-column source keeps its own index twice).
  const bool adjacent = src.width >= 2;
  for (int32_t x = 0; x < dw; ++x) {
    const Tap t = mapIndex(x, sx, src.width);
    int32_t i0 = t.i0, w = t.w;
    if (adjacent && t.i1 == t.i0) {
      if (i0 + 1 < src.width) {
        w = 0;
      } else {
        i0 -= 1;
        w = 256;
      }
    }
    wx[x] = static_cast<uint16_t>(w);
    x0[x] = static_cast<uint16_t>(i0);
  }
  RowCache<H> cache(reinterpret_cast<H*>(block.get() + tables),
                    reinterpret_cast<H*>(block.get() + tables + slot));
  int m[DC];
  for (int c = 0; c < DC; ++c) m[c] = map.c[c];
  const nti::ResizeRows& rows = nti::resizeRows();
  auto make = [&](int32_t r, H* __restrict__ out) {
    const T* __restrict__ row = rowOf<T>(src, r);
    if constexpr (kGreyU8<T, SC, DC>) {
      if (adjacent) {
        rows.lerpRowU8(row, src.width, x0, wx, dw, out);
        return;
      }
    }
    if (!adjacent) {
      for (int32_t x = 0; x < dw; ++x)
        for (int c = 0; c < DC; ++c)
          out[x * DC + c] = static_cast<H>(static_cast<H>(256) * static_cast<H>(row[m[c]]));
      return;
    }
    for (int32_t x = 0; x < dw; ++x) {
      const H w = wx[x];
      const H wl = static_cast<H>(static_cast<H>(256) - w);
      const T* __restrict__ pa = row + static_cast<ptrdiff_t>(x0[x]) * SC;
      for (int c = 0; c < DC; ++c)
        out[x * DC + c] =
            static_cast<H>(wl * static_cast<H>(pa[m[c]]) + w * static_cast<H>(pa[SC + m[c]]));
    }
  };
  const float sy = axisScale(src.height, dst.height);
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    const Tap t = mapIndex(y, sy, src.height);
    const H* __restrict__ h0 = cache.get(t.i0, t.i1, make);
    const H* __restrict__ h1 = cache.get(t.i1, t.i0, make);
    // Weights kept in the row's own type, so that 8-bit rows multiply as widened 16-bit lanes.
    const H w1 = static_cast<H>(t.w);
    const H w0 = static_cast<H>(256 - t.w);
    T* __restrict__ out = mutableRowOf<T>(dst, y);
    if constexpr (kGreyU8<T, SC, DC>) {
      rows.blendRowU16(h0, h1, t.w, dw, out);
      continue;
    }
    for (size_t i = 0; i < rowLen; ++i)
      out[i] = Tr::finish(static_cast<V>(static_cast<V>(h0[i]) * static_cast<V>(w0) +
                                         static_cast<V>(h1[i]) * static_cast<V>(w1)));
  }
  return ODKResultSuccess;
}

// One plane: exact ratios first (those allowed by `shortcuts`), general bilinear otherwise.
// The caller has checked the geometry; returns 0 or 5.
template <typename T, int SC, int DC>
int resizePlane(const PlaneRef& src, const PlaneRef& dst, const ChannelMap<DC>& map,
                int32_t rowBegin, int32_t rowEnd, unsigned shortcuts) {
  const int32_t ws = src.width, hs = src.height, wd = dst.width, hd = dst.height;
  const bool enlarge = (shortcuts & kShortcutEnlarge) != 0;
  const bool reduce = (shortcuts & kShortcutReduce) != 0;
  if (enlarge && hd == 2 * hs && wd == 2 * ws && ws >= 8)
    return enlarge2<T, SC, DC>(src, dst, map, rowBegin, rowEnd);
  if (reduce && ws == 2 * wd && hs == 2 * hd) {
    reduce2<T, SC, DC>(src, dst, map, rowBegin, rowEnd);
    return ODKResultSuccess;
  }
  if (reduce && ws == 4 * wd && hs == 4 * hd) {
    reduce4<T, SC, DC>(src, dst, map, rowBegin, rowEnd);
    return ODKResultSuccess;
  }
  if (enlarge && hd == 4 * hs && wd == 4 * ws && ws >= 8)
    return enlarge4<T, SC, DC>(src, dst, map, rowBegin, rowEnd);
  return resizeGeneral<T, SC, DC>(src, dst, map, rowBegin, rowEnd);
}

// A luma plane and its half-size plane of interleaved pairs. The stripe is rounded down to even
// rows at both ends, which keeps the stripes of one destination disjoint and complete; only the
// exact reductions take a shortcut.
template <typename T>
int resizeTwoPlane(const PlaneRef& srcLuma, const PlaneRef& srcChroma, const PlaneRef& dstLuma,
                   const PlaneRef& dstChroma, int32_t rowBegin, int32_t rowEnd) {
  const int32_t begin = rowBegin & ~1;
  const int32_t end = rowEnd & ~1;
  if (begin >= end) return ODKResultSuccess;
  const int ret =
      resizePlane<T, 1, 1>(srcLuma, dstLuma, identityMap<1>(), begin, end, kShortcutReduce);
  if (ret != ODKResultSuccess) return ret;
  // The pairs are interpolated as two independent channels.
  return resizePlane<T, 2, 2>(srcChroma, dstChroma, identityMap<2>(), begin / 2, end / 2,
                              kShortcutReduce);
}

// Nearest sample of the bilinear mapping (the nearer of i0 and i1), one channel.
template <typename T>
int resizeNearest(const PlaneRef& src, const PlaneRef& dst, int32_t rowBegin, int32_t rowEnd) {
  WorkBlock block(static_cast<size_t>(dst.width) * sizeof(int32_t));
  NTI_CHECK_PTR(block.get());
  int32_t* cols = reinterpret_cast<int32_t*>(block.get());
  const float sx = axisScale(src.width, dst.width);
  for (int32_t x = 0; x < dst.width; ++x) {
    const Tap t = mapIndex(x, sx, src.width);
    cols[x] = t.w < 128 ? t.i0 : t.i1;
  }
  const float sy = axisScale(src.height, dst.height);
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    const Tap t = mapIndex(y, sy, src.height);
    const T* row = rowOf<T>(src, t.w < 128 ? t.i0 : t.i1);
    T* out = mutableRowOf<T>(dst, y);
    for (int32_t x = 0; x < dst.width; ++x) out[x] = row[cols[x]];
  }
  return ODKResultSuccess;
}

// Source block [d * S / D, ceil((d + 1) * S / D)) of destination index d, at least one sample.
inline void areaSpan(int32_t d, int32_t srcLen, int32_t dstLen, int32_t* lo, int32_t* hi) {
  const int64_t a = static_cast<int64_t>(d) * srcLen / dstLen;
  int64_t b = (static_cast<int64_t>(d + 1) * srcLen + dstLen - 1) / dstLen;
  if (b <= a) b = a + 1;
  *lo = static_cast<int32_t>(std::min<int64_t>(a, srcLen - 1));
  *hi = static_cast<int32_t>(std::min<int64_t>(b, srcLen));
}

// Rounded mean of the covered source block, 8-bit one channel.
inline int resizeAreaU8(const PlaneRef& src, const PlaneRef& dst, int32_t rowBegin,
                        int32_t rowEnd) {
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    int32_t ylo = 0, yhi = 0;
    areaSpan(y, src.height, dst.height, &ylo, &yhi);
    uint8_t* out = mutableRowOf<uint8_t>(dst, y);
    for (int32_t x = 0; x < dst.width; ++x) {
      int32_t xlo = 0, xhi = 0;
      areaSpan(x, src.width, dst.width, &xlo, &xhi);
      int64_t sum = 0;
      for (int32_t r = ylo; r < yhi; ++r) {
        const uint8_t* row = rowOf<uint8_t>(src, r);
        for (int32_t c = xlo; c < xhi; ++c) sum += row[c];
      }
      const int64_t n = static_cast<int64_t>(yhi - ylo) * (xhi - xlo);
      out[x] = static_cast<uint8_t>((sum + n / 2) / n);
    }
  }
  return ODKResultSuccess;
}

}  // namespace nti_resize_detail
