// The analyzer in the pipeline: a painted face with one red pupil goes through the checker, the
// decomposer and the analyzer of a real run; the colour measurements mark both eyes red, and
// the sample dumps hold exactly the samples of the treatable eyes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domain/eye_analyzer/eye_analyzer.h"
#include "domain/eye_checker/eye_checker.h"
#include "domain/eye_decomposer/eye_decomposer.h"
#include "framework/ocumend_engine.h"
#include "interface/orva_ocumend_internal.h"
#include "portrait/portrait.h"
#include "support/files.h"
#include "support/shipped_config.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The shipped thresholds; of the dumps only the samples.
std::string configText() {
  ocu_test::ShippedConfig config;
  config.dumpSamples = true;
  return config.text();
}

// Keeps the reports as the analyzer leaves them (the copies share the images).
class ReportProbe : public Processor {
 public:
  // Both pointers are borrowed and must outlive the engine's run. The fixture passes the addresses
  // of its own left_ and right_, which are still there when the engine, a local of run(), is gone.
  ReportProbe(ReportSingleEye* left, ReportSingleEye* right)
      : Processor("ReportProbe"), left(left), right(right) {}
  int process(ProcessorContext& context) override {
    *left = context.reportLeft;
    *right = context.reportRight;
    return ODKResultSuccess;
  }

 private:
  ReportSingleEye* left;
  ReportSingleEye* right;
};

// Reads four bytes, lowest first: 40 01 00 00 (hex) gives 320. The top byte is widened to unsigned
// before its shift, since a byte of 128 or more shifted by 24 would not fit a signed int. There is
// no bounds check, so the caller must know that off + 3 lies inside the buffer.
uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (uint32_t{b[off + 3]} << 24);
}

// The sample's planes as the raw dump writes them: w x h luma, then h/2 rows of w chroma bytes.
std::vector<uint8_t> packedPlanes(const SImageYUV& s) {
  const OImage& o = s.getOImage();
  std::vector<uint8_t> out;
  // Copies width bytes of each row, not the stride, so row padding stays out of the comparison. A
  // 16x12 sample gives 192 luma and 96 chroma bytes, 288 in all.
  for (int y = 0; y < o.height; ++y)
    out.insert(out.end(), o.data[0] + y * o.stride[0], o.data[0] + y * o.stride[0] + o.width);
  for (int y = 0; y < o.height / 2; ++y)
    out.insert(out.end(), o.data[1] + y * o.stride[1], o.data[1] + y * o.stride[1] + o.width);
  return out;
}

// A 24-bit BMP (blue first, rows bottom-up, 4-byte aligned) must show the R8G8B8 sample.
void expectBmpShows(const fs::path& path, const SImageRGB& s) {
  const std::vector<uint8_t> b = ocu_test::readFile(path.string());
  // A 14-byte file header and a 40-byte info header. This must hold before the fixed offsets
  // below, up to byte 29, are read.
  ASSERT_GE(b.size(), 54u);
  ASSERT_TRUE(b[0] == 'B' && b[1] == 'M');
  ASSERT_EQ(b[28] | (b[29] << 8), 24);
  const OImage& o = s.getOImage();
  ASSERT_EQ(static_cast<int>(le32(b, 18)), o.width);
  // The signed cast matters: a BMP stored top-down has a negative height and fails here, so the
  // row flip below can rely on bottom-up order.
  ASSERT_EQ(static_cast<int>(le32(b, 22)), o.height);
  // Rounds the row up to a multiple of 4: a width of 5 takes 15 bytes of pixels and 16 in the
  // file.
  const size_t off = le32(b, 10), rowBytes = (static_cast<size_t>(o.width) * 3 + 3) & ~size_t{3};
  ASSERT_GE(b.size(), off + rowBytes * o.height);
  for (int y = 0; y < o.height; ++y) {
    // Image row 0 is the last one in the file: with a height of 4, y = 0 reads file row 3 and y =
    // 3 reads file row 0.
    const uint8_t* file = &b[off + rowBytes * (o.height - 1 - y)];
    const uint8_t* img = o.data[0] + y * o.stride[0];
    for (int x = 0; x < o.width; ++x) {
      ASSERT_EQ(file[3 * x + 0], img[3 * x + 2]) << x << "," << y;
      ASSERT_EQ(file[3 * x + 1], img[3 * x + 1]) << x << "," << y;
      ASSERT_EQ(file[3 * x + 2], img[3 * x + 0]) << x << "," << y;
    }
  }
}

// Each test gets its own directory and parsed handle, may change the handle, and then calls run(),
// which leaves the reports in left_ and right_ and the dumps on disk. An ASSERT that fails inside
// run() ends only run(), not the test that called it.
class AnalyzerPipeline : public ::testing::Test {
 protected:
  AnalyzerPipeline() {
    dir = tmp.path();
    fs::create_directories(dir / "dumps");
    const std::string config = (dir / "config.json").string();
    std::ofstream(config) << configText();
    ocu::setDebugLevel(6);
    EXPECT_EQ(parseJsonFile(config.c_str(), &handle), ODKResultSuccess);
    // Set after the parse, so that these values stand whatever the parsed config holds. The dumps
    // go to a subdirectory of their own, which keeps config.json out of the file counts.
    handle.dumpControl.enable = true;
    handle.dumpControl.path = (dir / "dumps").string();
  }
  ~AnalyzerPipeline() override {
    // The dump switch and path are static state of SImage. Left set, they would carry over into
    // later tests in this process, with a path into this test's temporary directory.
    SImage::setDumpEnable(false);
    SImage::setDumpPath("");
  }

  // One 320x240 face; `adjust` may change its marks before the run.
  void run(ocu_portrait::PupilColour left, ocu_portrait::PupilColour right,
           void (*adjust)(ocu_portrait::FaceMarks&) = nullptr) {
    ocu_portrait::PortraitOptions options;
    options.width = 320;
    options.height = 240;
    ocu_portrait::FacePlacement placement;
    placement.centerX = 160;
    placement.centerY = 140;
    placement.faceWidth = 200;
    placement.left = left;
    placement.right = right;
    options.facePlacements = {placement};
    portrait = ocu_portrait::makePortrait(options);
    ASSERT_EQ(portrait.faces.size(), 1u);
    // Has to come before the landmark records are built from these faces, or the changed marks
    // would not reach the handle.
    if (adjust) adjust(portrait.faces[0]);
    ocu_tools::LandmarkRecords records(ocu_portrait::landmarksOf(portrait.faces));
    ASSERT_EQ(convertLandmarks(*records.faceInfo(), handle.oosMarked), ODKResultSuccess);
    srcImg = portrait.image();
    // The handle keeps pointers to srcImg, which is therefore a member and not a local. Source and
    // destination are the same image.
    handle.pSrcImg = &srcImg;
    handle.pDstImg = &srcImg;

    OcumendEngine engine(&handle);
    // The processors are listed in the order the data needs: the probe comes last, to copy the
    // reports once the analyzer has made its decision.
    ASSERT_EQ(engine.makeProgram({
                  [](const AlgoHandle&) { return std::unique_ptr<Processor>(new EyeChecker()); },
                  [](const AlgoHandle&) { return std::unique_ptr<Processor>(new EyeDecomposer()); },
                  [](const AlgoHandle&) { return std::unique_ptr<Processor>(new EyeAnalyzer()); },
                  [this](const AlgoHandle&) {
                    return std::unique_ptr<Processor>(new ReportProbe(&left_, &right_));
                  },
              }),
              ODKResultSuccess);
    ASSERT_EQ(engine.start(), ODKResultSuccess);
  }

  // Dump files by name.
  std::map<std::string, fs::path> dumps() const {
    std::map<std::string, fs::path> out;
    for (const auto& e : fs::directory_iterator(dir / "dumps"))
      out[e.path().filename().string()] = e.path();
    return out;
  }

  // Rebuilds the expected dump name, such as sampleYUVLeft_64x32_id7.NV21. Size and id come from
  // the probe's copy of the report, so a match also ties the file to that very image.
  static std::string fileName(const std::string& name, const SImage& img, const char* ext) {
    return name + "_" + std::to_string(img.getWidth()) + "x" + std::to_string(img.getHeight()) +
           "_id" + std::to_string(img.getId()) + "." + ext;
  }

  ocu_test::UniqueTempDir tmp{"analyzer_" + ocu_test::currentTestName()};
  fs::path dir;
  AlgoHandle handle;
  ocu_portrait::Portrait portrait;
  OImage srcImg{};
  ReportSingleEye left_, right_;
};

TEST_F(AnalyzerPipeline, OneRedPupilMarksTheFaceAndBothSamplesAreDumped) {
  run(ocu_portrait::PupilColour::kRed, ocu_portrait::PupilColour::kDark);
  ASSERT_TRUE(left_.isTreatable);
  ASSERT_TRUE(right_.isTreatable);
  const float t = handle.checkControl.thresholdRed2avgOfGB;
  const float* pl = left_.colorDistribution.rgbPupil;
  const float* pr = right_.colorDistribution.rgbPupil;
  // The analyzer's own ratio test, recomputed from the means: at a threshold of 1.5, green and
  // blue means of 40 need a red mean above 60. The right pupil fails it, so its red flag below can
  // only come from the left eye.
  EXPECT_GT(pl[0], t * ((pl[1] + pl[2]) * 0.5f));
  EXPECT_LE(pr[0], t * ((pr[1] + pr[2]) * 0.5f));
  EXPECT_TRUE(left_.isRedEye);
  EXPECT_TRUE(right_.isRedEye);
  // The sclera is the brightest region of a painted eye.
  for (const ReportSingleEye* r : {&left_, &right_}) {
    EXPECT_GT(r->colorDistribution.rgbWhite[1], r->colorDistribution.rgbIris[1]);
    EXPECT_GT(r->colorDistribution.rgbWhite[1], r->colorDistribution.rgbPupil[1]);
    EXPECT_EQ(r->sampleRGB.getWidth(), r->rectEye.width);
    EXPECT_EQ(r->sampleRGB.getHeight(), r->rectEye.height);
  }

  const std::map<std::string, fs::path> files = dumps();
  const std::string names[4] = {fileName("sampleYUVLeft", left_.sampleYUV, "NV21"),
                                fileName("sampleRGBLeft", left_.sampleRGB, "bmp"),
                                fileName("sampleYUVRight", right_.sampleYUV, "NV21"),
                                fileName("sampleRGBRight", right_.sampleRGB, "bmp")};
  // The exact count rules out additional dumps, and the check of each name keeps files.at() from
  // throwing on a missing one.
  ASSERT_EQ(files.size(), 4u);
  for (const std::string& n : names) ASSERT_EQ(files.count(n), 1u) << n;
  EXPECT_EQ(ocu_test::readFile(files.at(names[0]).string()), packedPlanes(left_.sampleYUV));
  EXPECT_EQ(ocu_test::readFile(files.at(names[2]).string()), packedPlanes(right_.sampleYUV));
  expectBmpShows(files.at(names[1]), left_.sampleRGB);
  expectBmpShows(files.at(names[3]), right_.sampleRGB);
}

TEST_F(AnalyzerPipeline, DarkPupilsStayUnmarkedAndARejectedEyeIsNeitherAnalysedNorDumped) {
  // Region score 5 belongs to the right eye: it fails the checker.
  run(ocu_portrait::PupilColour::kDark, ocu_portrait::PupilColour::kDark,
      [](ocu_portrait::FaceMarks& m) { m.regionScores[5] = 0.1f; });
  ASSERT_TRUE(left_.isTreatable);
  ASSERT_FALSE(right_.isTreatable);
  // The rejected eye's flag still joins the decision over both eyes, so both stay false only if
  // neither was set.
  EXPECT_FALSE(left_.isRedEye);
  EXPECT_FALSE(right_.isRedEye);
  EXPECT_FALSE(right_.sampleRGB.isValid());
  const std::map<std::string, fs::path> files = dumps();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.count(fileName("sampleYUVLeft", left_.sampleYUV, "NV21")), 1u);
  EXPECT_EQ(files.count(fileName("sampleRGBLeft", left_.sampleRGB, "bmp")), 1u);
}

TEST_F(AnalyzerPipeline, NoSampleDumpsWithoutBothSwitches) {
  handle.dumpControl.dumpSamples = false;
  run(ocu_portrait::PupilColour::kRed, ocu_portrait::PupilColour::kRed);
  // Red marking does not depend on the dump switches.
  EXPECT_TRUE(left_.isRedEye && right_.isRedEye);
  EXPECT_TRUE(dumps().empty());

  // The other switch alone. The second run shares the dump directory with the first, which the
  // check above has just shown to be empty.
  handle.dumpControl.dumpSamples = true;
  handle.dumpControl.enable = false;
  run(ocu_portrait::PupilColour::kRed, ocu_portrait::PupilColour::kRed);
  EXPECT_TRUE(dumps().empty());
}

}  // namespace
