// Reflected borders, exact integer window sums and float window means over padded planes.
//
// A band of B output rows y0 ... y0 + B - 1 needs the plane rows y0 - r ... y0 + B - 1 + e
// (e = (k - 1) / 2) and the columns -r ... w + r - 1. Its summed-area table has one zero row
// (plane row y0 - r - 1) and one zero column in front (plane column -r - 1), so table row j
// holds plane row y0 - r - 1 + j and table column c plane column c - r - 1. The window of
// output (x, y) then spans table rows y - y0 (top, exclusive) to y - y0 + k and table columns
// x (exclusive) to x + k.
#include "imgproc/nti_box_filter.h"
#include "imgproc/nti_box_filter_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "imgproc/nti_box_filter_rows.h"
#include "ntiBase/nti_mem.h"
#include "ntiBase/nti_result.h"

namespace {

struct BandGeometry {
  int r = 0;        // columns / rows before the image
  int band = 0;     // B
  int tabCols = 0;  // n + 1 entries per table row, n = w + 2r
  int tabRows = 0;  // rows of a full band's table, zero row included
};

// The common geometry test of the window sums: 0 and the band geometry, or a refusal code.
// `band` is the band height, B = min(h / 8, bandMax) for the public operations.
int bandGeometry(int w, int h, int pitch, int k, int band, BandGeometry* g) {
  if (w < 1 || h < 8 || k < 1 || band < 1) return ODKResultCheckFailed;
  if (k > kNtiBoxSumMaxWindow) return ODKResultInvalidParam;
  const int r = k / 2;
  if (static_cast<long long>(pitch) < static_cast<long long>(w) + 2 * r + 2)
    return ODKResultCheckFailed;
  g->r = r;
  g->band = std::min(band, h);
  g->tabCols = w + 2 * r + 1;
  g->tabRows = g->band + k + 1;
  return ODKResultSuccess;
}

// The band height of the public operations; 0 (refused by bandGeometry) for a bandMax below 1.
int publicBand(int h, int bandMax) { return bandMax < 1 ? 0 : std::min(h / 8, bandMax); }

// Elements of one band scratch buffer, pitch * (B + 2r + 2).
long long scratchElements(int pitch, const BandGeometry& g) {
  return static_cast<long long>(pitch) * (g.band + 2 * g.r + 2);
}

// Runs every band: `build(firstPlaneRow, tableRow0, rows)` fills table rows 1 ... rows of the
// band's table(s) from plane rows firstPlaneRow ..., then `emit(y, topRow, bottomRow)` writes
// output row y from the two table rows at those indices.
template <typename Build, typename Emit>
void forEachBand(int h, int k, const BandGeometry& g, Build build, Emit emit) {
  const int e = (k - 1) / 2;
  for (int y0 = 0; y0 < h; y0 += g.band) {
    const int rows = std::min(g.band, h - y0);
    build(y0 - g.r, rows + g.r + e);
    for (int y = y0; y < y0 + rows; ++y) emit(y, y - y0, y - y0 + k);
  }
}

template <typename T>
int fillReflect(T* base, int w, int h, int pitch, int r) {
  if (base == nullptr || r < 0 || w < r + 1 || h < r + 1) return ODKResultCheckFailed;
  if (static_cast<long long>(pitch) < static_cast<long long>(w) + 2 * r) return ODKResultCheckFailed;
  const ptrdiff_t p = pitch;
  for (int y = 0; y < h; ++y) {
    T* row = base + y * p;
    for (int i = 1; i <= r; ++i) {
      row[-i] = row[i];
      row[w - 1 + i] = row[w - 1 - i];
    }
  }
  const size_t rowBytes = static_cast<size_t>(w + 2 * r) * sizeof(T);
  for (int i = 1; i <= r; ++i) {
    std::memcpy(base - i * p - r, base + i * p - r, rowBytes);
    std::memcpy(base + (h - 1 + i) * p - r, base + (h - 1 - i) * p - r, rowBytes);
  }
  return ODKResultSuccess;
}

// Table rows 1 ... count of one band of float means from the running sums of its plane rows
// (run row j - 1 for table row j): entry = above + run, accumulated in that order from the zero
// row. The windows only read table rows 0 ... rows - 1 and k ... count (rows = count - k + 1),
// so the rows between are summed but never stored. The sums run down a block of columns at a
// time, in registers, instead of storing every row and reading it back for the next one.
void accumulateBandF32(const float* runs, ptrdiff_t p, int n, int count, int lastTop, float* tab) {
  constexpr int kBlock = 16;
  const int firstBottom = count - lastTop;  // k
  for (int j = 1; j <= count; ++j)
    if (j <= lastTop || j >= firstBottom) tab[j * p] = 0.0f;
  auto block = [&](int c0) {
    float acc[kBlock] = {};
    for (int j = 1; j <= count; ++j) {
      const float* __restrict run = runs + (j - 1) * p + c0;
      for (int l = 0; l < kBlock; ++l) acc[l] = acc[l] + run[l];
      if (j <= lastTop || j >= firstBottom) {
        float* __restrict cur = tab + j * p + c0;
        for (int l = 0; l < kBlock; ++l) cur[l] = acc[l];
      }
    }
  };
  if (n < kBlock) {
    for (int j = 1; j <= count; ++j) {
      const float* __restrict run = runs + (j - 1) * p;
      const float* __restrict above = tab + (j - 1) * p;
      float* __restrict cur = tab + j * p;
      for (int c = 1; c <= n; ++c) cur[c] = above[c] + run[c];
    }
    return;
  }
  int c0 = 1;
  for (; c0 + kBlock <= n + 1; c0 += kBlock) block(c0);
  // The last block overlaps the one before: its columns come out the same a second time.
  if (c0 <= n) block(n + 1 - kBlock);
}

}  // namespace

int ntiBoxBandMax(int w, int k) {
  const long long span = static_cast<long long>(w) + k + 1;
  if (span < 1) return 1;
  return static_cast<int>(std::max(1LL, 32768LL / span - k));
}

int ntiFillReflectBorderU8(uint8_t* base, int w, int h, int pitch, int r) {
  return fillReflect(base, w, h, pitch, r);
}

int ntiFillReflectBorderF32(float* base, int w, int h, int pitch, int r) {
  return fillReflect(base, w, h, pitch, r);
}

namespace nti {

int boxSumU8AndSquareBand(const uint8_t* I, int w, int h, int pitch, int k, int32_t* out,
                          int band) {
  BandGeometry g;
  if (I == nullptr || out == nullptr) return ODKResultCheckFailed;
  if (const int ret = bandGeometry(w, h, pitch, k, band, &g)) return ret;
  const long long elements = scratchElements(pitch, g);
  const long long bytes = 2 * elements * static_cast<long long>(sizeof(uint32_t));
  auto* tab = bytes > 0x7fffffffLL - kNtiHeapOverhead
                  ? nullptr
                  : static_cast<uint32_t*>(ntiMalloc(static_cast<int>(bytes)));
  if (tab == nullptr) {
    NTI_LOG_PTR(tab);
    return ODKResultNoMemory;
  }
  uint32_t* tabSq = tab + elements;
  const ptrdiff_t p = pitch;
  const size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::memset(tab, 0, static_cast<size_t>(g.tabCols) * sizeof(uint32_t));
  std::memset(tabSq, 0, static_cast<size_t>(g.tabCols) * sizeof(uint32_t));
  const nti::BoxFilterRows& rows = nti::boxFilterRows();
  const int n = g.tabCols - 1;
  forEachBand(
      h, k, g,
      [&](int firstRow, int count) {
        for (int j = 1; j <= count; ++j) {
          const uint8_t* src = I + (firstRow + j - 1) * p - g.r;
          rows.tableRowU8AndSquare(src, n, tab + (j - 1) * p, tab + j * p, tabSq + (j - 1) * p,
                                   tabSq + j * p);
        }
      },
      [&](int y, int top, int bottom) {
        int32_t* o = out + static_cast<size_t>(y) * static_cast<size_t>(w);
        rows.windowSumRow(tab + top * p, tab + bottom * p, k, w, o);
        rows.windowSumRow(tabSq + top * p, tabSq + bottom * p, k, w, o + plane);
      });
  ntiFree(tab);
  return ODKResultSuccess;
}

int boxSumU8Band(const uint8_t* src, int w, int h, int pitch, int32_t* scratch, int k,
                 int32_t* out, int band) {
  BandGeometry g;
  if (src == nullptr || scratch == nullptr || out == nullptr) return ODKResultCheckFailed;
  if (const int ret = bandGeometry(w, h, pitch, k, band, &g)) return ret;
  auto* tab = reinterpret_cast<uint32_t*>(scratch);
  const ptrdiff_t p = pitch;
  std::memset(tab, 0, static_cast<size_t>(g.tabCols) * sizeof(uint32_t));
  const nti::BoxFilterRows& rows = nti::boxFilterRows();
  const int n = g.tabCols - 1;
  forEachBand(
      h, k, g,
      [&](int firstRow, int count) {
        for (int j = 1; j <= count; ++j)
          rows.tableRowU8(src + (firstRow + j - 1) * p - g.r, n, tab + (j - 1) * p, tab + j * p);
      },
      [&](int y, int top, int bottom) {
        rows.windowSumRow(tab + top * p, tab + bottom * p, k, w,
                          out + static_cast<size_t>(y) * static_cast<size_t>(w));
      });
  return ODKResultSuccess;
}

int boxSumU8ProductBand(const uint8_t* I, const uint8_t* src, int w, int h, int pitch,
                        int32_t* scratch, int k, int32_t* out, int band) {
  BandGeometry g;
  if (I == nullptr || src == nullptr || scratch == nullptr || out == nullptr)
    return ODKResultCheckFailed;
  if (const int ret = bandGeometry(w, h, pitch, k, band, &g)) return ret;
  auto* tab = reinterpret_cast<uint32_t*>(scratch);
  const ptrdiff_t p = pitch;
  std::memset(tab, 0, static_cast<size_t>(g.tabCols) * sizeof(uint32_t));
  const nti::BoxFilterRows& rows = nti::boxFilterRows();
  const int n = g.tabCols - 1;
  forEachBand(
      h, k, g,
      [&](int firstRow, int count) {
        for (int j = 1; j <= count; ++j) {
          const ptrdiff_t at = (firstRow + j - 1) * p - g.r;
          rows.tableRowU8Product(I + at, src + at, n, tab + (j - 1) * p, tab + j * p);
        }
      },
      [&](int y, int top, int bottom) {
        rows.windowSumRow(tab + top * p, tab + bottom * p, k, w,
                          out + static_cast<size_t>(y) * static_cast<size_t>(w));
      });
  return ODKResultSuccess;
}

int boxMeanF32Runs(const float* a, int w, int h, int pitch, float* scratch, float* runs, int k,
                   int divisor, float* out, int outPitch, int bandMax) {
  BandGeometry g;
  if (a == nullptr || scratch == nullptr || out == nullptr) return ODKResultCheckFailed;
  if (divisor < 1 || outPitch < w) return ODKResultCheckFailed;
  if (const int ret = bandGeometry(w, h, pitch, k, publicBand(h, bandMax), &g)) return ret;
  float* tab = scratch;
  const ptrdiff_t p = pitch;
  std::memset(tab, 0, static_cast<size_t>(g.tabCols) * sizeof(float));
  const nti::BoxFilterRows& rows = nti::boxFilterRows();
  const int n = g.tabCols - 1;
  const float fdiv = static_cast<float>(divisor);
  const int e = (k - 1) / 2;
  if (runs != nullptr) {
    // A plane row's running sums are the same in every band that reads the row: they are
    // formed once for the rows -r ... h - 1 + e (runs row i for plane row i - r), and each band
    // only adds them up from its zero row, entry = above + run as always.
    nti::runningSumRowsF32(a - g.r * p - g.r, pitch, n, h + g.r + e, runs, pitch);
  }
  forEachBand(
      h, k, g,
      [&](int firstRow, int count) {
        if (runs == nullptr) {
          nti::tableRowsF32(a + firstRow * p - g.r, pitch, n, count, tab + p, pitch);
          return;
        }
        accumulateBandF32(runs + (firstRow + g.r) * p, p, n, count, count - k, tab);
      },
      [&](int y, int top, int bottom) {
        rows.windowMeanRow(tab + top * p, tab + bottom * p, k, w, fdiv,
                           out + static_cast<ptrdiff_t>(y) * outPitch);
      });
  return ODKResultSuccess;
}

}  // namespace nti

int ntiBoxSumU8AndSquare(const uint8_t* I, int w, int h, int pitch, int k, int32_t* out,
                         int bandMax) {
  return nti::boxSumU8AndSquareBand(I, w, h, pitch, k, out, publicBand(h, bandMax));
}

int ntiBoxSumU8(const uint8_t* src, int w, int h, int pitch, int32_t* scratch, int k,
                int32_t* out, int bandMax) {
  return nti::boxSumU8Band(src, w, h, pitch, scratch, k, out, publicBand(h, bandMax));
}

int ntiBoxSumU8Product(const uint8_t* I, const uint8_t* src, int w, int h, int pitch,
                       int32_t* scratch, int k, int32_t* out, int bandMax) {
  return nti::boxSumU8ProductBand(I, src, w, h, pitch, scratch, k, out, publicBand(h, bandMax));
}

int ntiBoxMeanF32(const float* a, int w, int h, int pitch, float* scratch, int k, int divisor,
                  float* out, int outPitch, int bandMax) {
  return nti::boxMeanF32Runs(a, w, h, pitch, scratch, nullptr, k, divisor, out, outPitch, bandMax);
}
