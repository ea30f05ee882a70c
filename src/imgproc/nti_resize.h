// Resize family: scales the whole of one image into rows [rowBegin, rowEnd) of another, so that
// the stripes of one destination can run on different threads (ntiBase/nti_task_pool.h). Each
// destination row depends only on its index, never on how the rows are cut into stripes.
//
// Bilinear mapping, shared by every member: destination index d of an axis with source length S
// and destination length D reads source indices i0 = trunc(max(f, 0)) and
// i1 = trunc(min(f + 1, S - 1)) with f = float(S) / float(D) * (d + 0.5) - 0.5 in single
// precision; i1 weighs w = trunc(|f - i0| * 256) and i0 weighs 256 - w. Rows are interpolated
// horizontally into 256-scaled values first, then vertically. Exact 2x and 4x ratios take
// integer shortcuts (rounded 2x2 means, rounded halvings, eighths).
#pragma once

#include <cstdint>

#include "orva_image_types.h"

struct NtiTaskPool;

constexpr int32_t kNtiResizeBilinearMode = 2;
// Routed by ntiResize for the grey formats only.
constexpr int32_t kNtiResizeNearestMode = 3;  // Gray, GrayS16, GrayU16: nearest sample
constexpr int32_t kNtiResizeAreaMode = 4;     // Gray: rounded mean of the covered source block

// Smallest images the 8-bit entry serves.
constexpr int32_t kNtiResizeMinWidth = 17;
constexpr int32_t kNtiResizeMinSrcHeight = 3;
constexpr int32_t kNtiResizeMinDstHeight = 2;

// The 8-bit entry. 3 for a missing record, images below the minimum sizes, a bad row range,
// missing planes or short strides, or a Gray stripe of fewer than 2 rows. Equal sizes copy the
// stripe (equal formats of the kernel format table; 3 for unequal formats, 4 outside the table).
// Otherwise, in mode 2: Gray to Gray, NV21 to NV21 (even sizes), the luma plane of NV12, NV21,
// YUV or YV12 to Gray and Gray into such a luma plane. Other modes of these pairs print
// "unsupported mode" and give 4; other equal pairs give 4; other pairs print and give 4.
[[nodiscard]] int ntiResizeBilinear(const OImage* src, const OImage* dst, int32_t mode,
                                    int32_t rowBegin, int32_t rowEnd);

// The general entry: every element type and channel count of the kernel formats. Both records
// are checked (sides 1 ... 32760, even sides for the two- and three-plane formats, planes
// present, strides at least the packed row, multi-byte samples aligned) and so is the row range
// (0 <= rowBegin < rowEnd <= dst height); each failure is logged and gives 3. Then:
//   Gray                 mode 3 nearest, mode 4 area, any other mode bilinear
//   B8G8R8, R8G8B8       8-bit, 3 channels      } mode 3 gives 4, any other mode bilinear
//   B8G8R8A8, A8R8G8B8, R8G8B8A8   4 channels   }
//   NV12, NV21           luma + chroma pairs, mode 0 gives 4
//   GrayS16, GrayU16     mode 3 nearest, any other bilinear
//   Gray32, GrayS32, codes 38/39, 52/53, 54/55, RawUnpacked14C4, P010, P016: mode 3 gives 4
//   NV12/NV21/YUV/YV12 luma to Gray, Gray into such a luma plane: as Gray
//   R8G8B8A8 to B8G8R8: resized and reordered, alpha dropped; mode 3 gives 4
// Other equal formats give 4 silently; other pairs print "unsupported mode" and give 4.
// 5 when working memory cannot be had.
[[nodiscard]] int ntiResize(const OImage* src, const OImage* dst, int32_t mode, int32_t rowBegin,
                            int32_t rowEnd);

// The whole destination, cut into one stripe per worker of `pool` (inline without a pool).
// Returns the OR of the stripes' codes.
[[nodiscard]] int ntiResizeBilinearOnPool(NtiTaskPool* pool, const OImage* src, const OImage* dst,
                                          int32_t mode);
[[nodiscard]] int ntiResizeOnPool(NtiTaskPool* pool, const OImage* src, const OImage* dst,
                                  int32_t mode);
