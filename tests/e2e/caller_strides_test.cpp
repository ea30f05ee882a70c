// A caller's photo whose luma and chroma rows have strides of their own, both wider than the
// image: treated in place and into a second record, the pixels come out as for tightly packed
// planes. The planes span whole strides, the last row's included (the copy into a second record
// moves each plane as one block); in place no padding byte changes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "orva_ocumend_api.h"
#include "portrait/portrait.h"
#include "support/frame.h"
#include "support/shipped_config.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using ocu_test::Frame;

namespace {

// The portrait's planes copied into a frame of the given strides (0: tightly packed).
Frame frameOf(const ocu_portrait::Portrait& p, OImageFormat format, int lumaStride,
              int chromaStride) {
  Frame f = Frame::nv(format, p.yuvWidth, p.yuvHeight, lumaStride, chromaStride,
                      ocu_test::PlaneEnd::kWholeStride);
  for (int y = 0; y < p.yuvHeight; ++y)
    std::memcpy(f.row(0, y), &p.luma[static_cast<size_t>(y) * p.yuvWidth], p.yuvWidth);
  for (int y = 0; y < p.yuvHeight / 2; ++y)
    std::memcpy(f.row(1, y), &p.chroma[static_cast<size_t>(y) * p.yuvWidth], p.yuvWidth);
  return f;
}

}  // namespace

TEST(CallerStrides, LumaAndChromaStridesOfTheirOwnInPlaceAndCopying) {
  const ocu_test::UniqueTempDir tmp("ocu_caller_strides");
  const fs::path dir = tmp.path();
  fs::create_directories(dir);
  const std::string config = (dir / "config.json").string();
  std::ofstream(config) << ocu_test::ShippedConfig().text();
  OrvaOcumendInitParam param{};
  param.levelDebug = 6;
  param.pathJson = config.c_str();
  param.dumpPath = "";
  OcumendHandle handle = orvaOcumendInit(&param);
  ASSERT_NE(handle, nullptr);

  for (OImageFormat format : {kOIFormatNV21, kOIFormatNV12}) {
    ocu_portrait::PortraitOptions options;
    options.width = 240;
    options.height = 180;
    options.layout = format == kOIFormatNV21 ? ocu_portrait::YuvLayout::kNV21
                                             : ocu_portrait::YuvLayout::kNV12;
    const ocu_portrait::Portrait portrait = ocu_portrait::makePortrait(options);
    ocu_tools::LandmarkRecords records(ocu_portrait::landmarksOf(portrait.faces));
    const int w = portrait.yuvWidth;

    Frame tight = frameOf(portrait, format, 0, 0);
    const std::vector<uint8_t> input = tight.pixels();
    ASSERT_EQ(orvaOcumendProcess(handle, records.faceInfo(), &tight.img, &tight.img), 0);
    ASSERT_NE(tight.pixels(), input) << "nothing was treated";

    struct Case {
      int lumaStride, chromaStride;
    } cases[] = {{w + 16, w + 40}, {w + 40, w + 8}, {w, w + 24}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << format << " strides " << c.lumaStride
                                      << ", " << c.chromaStride);
      Frame inPlace = frameOf(portrait, format, c.lumaStride, c.chromaStride);
      const std::vector<uint8_t> padding = inPlace.padding();
      ASSERT_EQ(orvaOcumendProcess(handle, records.faceInfo(), &inPlace.img, &inPlace.img), 0);
      EXPECT_EQ(inPlace.pixels(), tight.pixels());
      EXPECT_EQ(inPlace.padding(), padding);

      Frame src = frameOf(portrait, format, c.lumaStride, c.chromaStride);
      const Frame before = src;
      Frame dst = Frame::nv(format, w, portrait.yuvHeight, c.lumaStride, c.chromaStride,
                            ocu_test::PlaneEnd::kWholeStride);
      ASSERT_EQ(orvaOcumendProcess(handle, records.faceInfo(), &src.img, &dst.img), 0);
      EXPECT_EQ(dst.pixels(), tight.pixels());
      EXPECT_EQ(src.planes, before.planes) << "the source was written";
    }
  }
  EXPECT_EQ(orvaOcumendUninit(handle), 0);
  fs::remove_all(dir);
}
