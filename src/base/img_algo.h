// Checks shared by the image operations, and the plain whole-image copy.
//
// Each check logs its own failed condition (check-and-log) and returns false; copyImg returns
// a result code and writes nothing before every check has passed.
#pragma once

#include <initializer_list>

#include "base/ocumend_log.h"
#include "orva_image_types.h"

namespace algo {

// data[0] set and width <= stride[0] (pixels against bytes: the only size test made here).
bool isImgValid(const OImage& img);
bool isImgSameSize(const OImage& img0, const OImage& img1);
bool isImgSameFormat(const OImage& img0, const OImage& img1);
bool isImgSameSizeAndFormat(const OImage& img0, const OImage& img1);
bool isImgFormat(const OImage& img, OImageFormat format);
// True when the format is any of the list; logs nothing (the caller logs its own call text).
bool isImgFormat(const OImage& img, std::initializer_list<OImageFormat> formats);

// Copies src into dst of the same size, format and row strides: plane 0 always, the chroma
// plane when both records have one. 3 when a check fails, 4 when a plane size does not fit
// the address space.
[[nodiscard]] int copyImg(const OImage& src, const OImage& dst);

}  // namespace algo
