// The ocumend and ocumend-sample programs, run as a user runs them, on generated portraits.
#include <gtest/gtest.h>

#if __has_include("portrait/portrait.h") && __has_include("common/image_io.h")
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <turbojpeg.h>

#include "common/image_io.h"
#include "common/landmarks.h"
#include "portrait/portrait.h"
#include "support/eye_boxes.h"
#include "support/tool_files.h"

namespace fs = std::filesystem;
using namespace ocu_tools;

namespace {

#ifndef OCU_TOOL_FINDS_FACES
// Without a value from the build the tests assume a tool that cannot find faces. A build with the
// finder has to define this as non-zero, or the batch counts and the missing-landmarks row below
// expect the wrong result.
#define OCU_TOOL_FINDS_FACES 0
#endif
// Whether the tool was built with its face finder (dlib): then photos need no landmarks file.
constexpr bool kFindsFaces = OCU_TOOL_FINDS_FACES != 0;

using Outcome = ocu_test::ProgramRun;

using ocu_test::quote;
using ocu_test::slurp;

// Replaces the whole file if it exists; several tests first let the sample program write good
// landmarks and then overwrite them here. Binary mode matters because JPEG data goes through it
// too. The stream closes on return, so a program started next sees the complete text.
void spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

class ToolTest : public ::testing::Test {
 protected:
  // The directory is emptied before the test rather than after it, so leftovers of an earlier run
  // cannot satisfy a check for an output file, and the files of a failed test stay for inspection.
  // A failed ASSERT here keeps the test body from running without its programs.
  void SetUp() override {
    dir_ = ocu_test::freshWorkDir(OCU_BINARY_DIR);
    ASSERT_TRUE(fs::exists(tool_)) << tool_ << " is not built";
    ASSERT_TRUE(fs::exists(sample_)) << sample_ << " is not built";
  }

  // Needed for names used by the test process itself, whose current directory is not changed.
  // Arguments of the tool may be bare names such as "in.png", because exec changes into dir_
  // first.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs a program with the arguments (each quoted), inside the work directory.
  Outcome exec(const std::string& program, const std::vector<std::string>& args,
           const std::string& env = "") const {
    return ocu_test::runProgram(dir_, program, args, env);
  }
  Outcome ocumend(const std::vector<std::string>& args, const std::string& env = "") const {
    return exec(tool_, args, env);
  }
  // Writes a sample and its landmarks; returns the in-process portrait with the same options.
  ocu_portrait::Portrait sample(const std::string& image, const std::string& landmarks,
                                const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args{image, landmarks};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome r = exec(sample_, args);
    EXPECT_EQ(r.status, 0) << r.err;
    ocu_portrait::PortraitOptions o;
    for (size_t i = 0; i + 1 < extra.size(); i += 2) {
      const std::string& k = extra[i];
      const std::string& v = extra[i + 1];
      if (k == "--size") {
        EXPECT_TRUE(parseSize(v, o.width, o.height));
      }
      if (k == "--faces") o.faces = std::stoi(v);
      if (k == "--seed") o.seed = std::stoull(v);
      if (k == "--yaw") o.yaw = std::stof(v);
      if (k == "--pitch") o.pitch = std::stof(v);
      if (k == "--noise") o.noise = std::stoi(v);
      if (k == "--pupil")
        o.pupil = v == "red" ? ocu_portrait::PupilStyle::kRed
                  : v == "dark" ? ocu_portrait::PupilStyle::kDark
                                : ocu_portrait::PupilStyle::kMixed;
      if (k == "--format" && v == "nv12") o.layout = ocu_portrait::YuvLayout::kNV12;
    }
    if (image.size() > 5 && image.substr(image.size() - 5) == ".nv12")
      o.layout = ocu_portrait::YuvLayout::kNV12;
    return ocu_portrait::makePortrait(o);
  }

  std::string dir_;
  std::string tool_ = std::string(OCU_BINARY_DIR) + "/bin/ocumend";
  std::string sample_ = std::string(OCU_BINARY_DIR) + "/bin/ocumend-sample";
};

// Whether the run showed the per-face diagnosis table (on standard error, with -v), i.e. the
// library ran its whole pipeline on the face.
bool pipelineRan(const Outcome& r) { return r.err.find("POSE_FACE") != std::string::npos; }

using ocu_test::eyeBoxes;
using ocu_test::inAnyBox;

YuvImage readRaw(const std::string& file, int w, int h, ChromaOrder order) {
  ReadRequest req;
  req.format = FileFormat::kRaw;
  req.order = order;
  req.rawWidth = w;
  req.rawHeight = h;
  YuvImage img;
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(readRawImage(file, req, img, bytes, error)) << error;
  return img;
}

// Interleaved RGB without row padding. at() checks no bounds and returns a pointer to the red
// byte, with green and blue behind it, valid as long as `px` is not changed. In an image 640 wide,
// at(2, 1) is byte (640 + 2) * 3 = 1926.
struct Rgb {
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  const uint8_t* at(int x, int y) const { return &px[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
};

// The format follows from the file's extension, so the name decides how the bytes are decoded.
// Used for PNG and JPEG alike, which lets the same pixel comparison serve both.
Rgb readRgb(const std::string& file) {
  Rgb r;
  std::string error;
  EXPECT_TRUE(readRgbImage(file, formatFromExtension(file, nullptr), r.px, r.w, r.h, error))
      << error;
  return r;
}

// Mean and largest channel difference over the pixels outside the boxes.
std::pair<double, int> diffOutside(const Rgb& a, const Rgb& b,
                                   const std::vector<ocu_portrait::Box>& boxes) {
  // The loops follow the size of `a` while `b` is indexed with its own width, so both images must
  // have the same size. `n` counts channels, not pixels: in a two-pixel image with one channel off
  // by 3, the sum is 3, n is 6 and the mean is 0.5.
  double sum = 0;
  size_t n = 0;
  int worst = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) {
      if (inAnyBox(boxes, x, y)) continue;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
        sum += d;
        worst = std::max(worst, d);
        ++n;
      }
    }
  // If the boxes cover the whole image, n is 0; dividing by at least 1 then gives a mean of 0
  // instead of a NaN.
  return {sum / double(std::max<size_t>(n, 1)), worst};
}

// Shortens the array in place to make a record that is too short. `n` may not exceed the array's
// size, because begin() + n must not pass the end.
void keepFirst(nlohmann::json& array, std::ptrdiff_t n) { array.erase(array.begin() + n, array.end()); }

// Sampling factors of the three components of a baseline or progressive JPEG.
std::string jpegSampling(const std::string& data) {
  // Starts behind the two-byte start marker and hops from segment to segment. The big-endian
  // length counts its own two bytes but not the marker, hence the step of 2 + len: a segment at 2
  // with length bytes 00 10 has len 16, so the next one begins at 20.
  for (size_t i = 2; i + 9 < data.size();) {
    // A position that holds no marker means the walk has lost the segment chain. "?" matches none
    // of the expected strings, so the calling check fails and shows it.
    if (uint8_t(data[i]) != 0xFF) return "?";
    const uint8_t m = uint8_t(data[i + 1]);
    const size_t len = size_t(uint8_t(data[i + 2])) << 8 | uint8_t(data[i + 3]);
    // These three markers open a frame header. Counted from its 0xFF byte, the precision is at
    // offset 4, height and width follow in two bytes each, the component count is at 9, and then
    // come three bytes per component: id, sampling, quantisation table.
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      std::string s;
      const int comps = uint8_t(data[i + 9]);
      for (int c = 0; c < comps; ++c) {
        char buf[8];
        // The sampling byte is the second of each triple, hence offset 11. Its high half is the
        // horizontal factor and its low half the vertical one, so two hex digits show both: 4:2:0
        // reads "22,11,11", with luma at twice the chroma density in each direction.
        std::snprintf(buf, sizeof buf, "%02x", uint8_t(data[i + 11 + 3 * size_t(c)]));
        s += (c ? "," : "") + std::string(buf);
      }
      return s;
    }
    i += 2 + len;
  }
  return "?";
}

// ---------------------------------------------------------------- round trips

TEST_F(ToolTest, RawRoundTripKeepsEveryByteOutsideTheEyeRectangles) {
  // Both layouts have the same size and differ in the order of the two chroma bytes, so one loop
  // body with the same index arithmetic serves both. The extension also tells both programs which
  // order to use.
  for (const std::string ext : {"nv21", "nv12"}) {
    SCOPED_TRACE(ext);
    const std::string in = path("in." + ext), out = path("out." + ext);
    const auto p = sample(in, path("in.json"), {"--size", "640x480", "--faces", "2", "--pupil", "mixed"});
    // The file is the painter's planes, byte for byte.
    std::string expected(p.luma.begin(), p.luma.end());
    expected.append(p.chroma.begin(), p.chroma.end());
    // Checked before the tool runs, so that `expected` can stand for the input file in the
    // comparison below.
    ASSERT_EQ(slurp(in), expected);

    const Outcome r = ocumend({"-l", "in.json", "--size", "640x480", "in." + ext, "out." + ext});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 faces"), std::string::npos) << r.out;
    const std::string result = slurp(out);
    ASSERT_EQ(result.size(), expected.size());
    const auto boxes = eyeBoxes(p);
    // Two faces with two eyes each. A missing box would make a treated eye count as a change
    // outside.
    ASSERT_EQ(boxes.size(), 4u);
    size_t outside = 0, differing = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        const bool eye = inAnyBox(boxes, x, y);
        const size_t luma = size_t(y) * 640 + size_t(x);
        // The chroma plane follows the 640 * 480 luma bytes and has one 640-byte row per two image
        // rows; clearing the low bit of x gives the first byte of the pair. Pixel (101, 51) has
        // its pair at 307200 + 25 * 640 + 100 = 323300.
        const size_t chroma = 640 * 480 + size_t(y / 2) * 640 + size_t(x & ~1);
        if (eye) continue;
        ++outside;
        if (result[luma] != expected[luma] || result[chroma] != expected[chroma] ||
            result[chroma + 1] != expected[chroma + 1])
          ++differing;
      }
    // Guards against boxes that swallow the image: at least 240000 of the 307200 pixels must
    // really have been compared, or the zero below would prove little.
    EXPECT_GT(outside, 600u * 400u);
    EXPECT_EQ(differing, 0u);
  }
}

TEST_F(ToolTest, PngRoundTripKeepsEveryPixelOutsideTheEyes) {
  const auto p = sample(path("in.png"), path("in.json"), {"--noise", "0"});
  const Outcome r = ocumend({"-l", "in.json", "in.png", "out.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  const Rgb in = readRgb(path("in.png")), out = readRgb(path("out.png"));
  ASSERT_EQ(out.w, 640);
  ASSERT_EQ(out.h, 480);
  const auto [mean, worst] = diffOutside(in, out, eyeBoxes(p));
  // PNG is lossless, so exact equality can be demanded: a rounding step of one level in a single
  // channel outside the boxes already fails. The mean is only printed, to show whether a failure
  // is local or spread over the image.
  EXPECT_EQ(worst, 0) << mean;

  // An odd size keeps its size, without a warning.
  const auto q = sample(path("odd.png"), path("odd.json"), {"--size", "641x481"});
  const Outcome odd = ocumend({"-l", "odd.json", "odd.png", "odd_out.png"});
  ASSERT_EQ(odd.status, 0) << odd.err;
  EXPECT_EQ(odd.err.find("warning"), std::string::npos) << odd.err;
  const Rgb kept = readRgb(path("odd_out.png"));
  EXPECT_EQ(kept.w, 641);
  EXPECT_EQ(kept.h, 481);
  // At 641x481 the last column and row have no partner to share a 4:2:0 chroma sample with. The
  // comparison runs up to them, so a tool that cropped or padded to an even size, or recomputed
  // the edge, would be noticed.
  EXPECT_EQ(diffOutside(readRgb(path("odd.png")), kept, eyeBoxes(q)).second, 0);
}

TEST_F(ToolTest, JpegRoundTripKeepsFourTwoZeroWhateverLayoutTheLibraryGets) {
  const auto p = sample(path("in.jpg"), path("in.json"), {"--faces", "2"});
  // Establishes the input's sampling first; otherwise the same check on the output would not show
  // that anything was kept.
  EXPECT_EQ(jpegSampling(slurp(path("in.jpg"))), "22,11,11");
  for (const char* format : {"nv21", "nv12"}) {
    SCOPED_TRACE(format);
    const std::string out = std::string("out_") + format + ".jpg";
    const Outcome r = ocumend({"-l", "in.json", "--format", format, "in.jpg", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jpegSampling(slurp(path(out))), "22,11,11");
    const Rgb in = readRgb(path("in.jpg")), result = readRgb(path(out));
    ASSERT_EQ(result.w, 640);
    ASSERT_EQ(result.h, 480);
    // Only the MCUs around the eyes are encoded again: their pixels beside the eye rectangles
    // take a quantisation step of the change.
    const auto [mean, worst] = diffOutside(in, result, eyeBoxes(p));
    // The mean runs over all channels outside the boxes, so nearly all of them have to be
    // unchanged: one in a hundred off by 4 already gives 0.04. The second limit bounds the worst
    // single channel.
    EXPECT_LT(mean, 0.05);
    EXPECT_LT(worst, 16);
  }
  // The two layouts hold the same samples in a different order, so the files must agree to the
  // byte. Comparing inside EXPECT_TRUE keeps a failure from printing two binary files.
  EXPECT_TRUE(slurp(path("out_nv21.jpg")) == slurp(path("out_nv12.jpg")));
}

TEST_F(ToolTest, JpegOfOtherSamplingsKeepsItsSampling) {
  const auto p = sample(path("in.png"), path("in.json"), {"--faces", "2"});
  const Rgb in = readRgb(path("in.png"));
  struct Case {
    // `components` is in the form that jpegSampling returns: "11,11,11" has chroma at full size,
    // "21,11,11" has luma twice as dense horizontally only, and a grey JPEG has a single
    // component.
    int sampling;
    const char* name;
    const char* components;
  } cases[] = {{TJSAMP_444, "s444.jpg", "11,11,11"}, {TJSAMP_422, "s422.jpg", "21,11,11"},
               {TJSAMP_GRAY, "grey.jpg", "11"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tjhandle tj = tjInitCompress();
    ASSERT_NE(tj, nullptr);
    // With a null pointer and size 0 the library allocates the output buffer itself, so it has to
    // be released with tjFree; the bytes are copied to the file before that.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, in.px.data(), in.w, in.w * 3, in.h, TJPF_RGB, &jpeg, &size,
                          c.sampling, 95, TJFLAG_ACCURATEDCT),
              0)
        << tjGetErrorStr2(tj);
    spit(path(c.name), std::string(reinterpret_cast<const char*>(jpeg), size));
    tjFree(jpeg);
    tjDestroy(tj);
    // Makes sure that the encoder produced the intended sampling, so that a failure after the
    // tool's run is the tool's.
    ASSERT_EQ(jpegSampling(slurp(path(c.name))), c.components);

    const Outcome r = ocumend({"-l", "in.json", c.name, "out.jpg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jpegSampling(slurp(path("out.jpg"))), c.components);
    // The reference is the decoded JPEG and not the PNG it was made from, because the first
    // encoding already changed pixels and that loss must not be charged to the tool.
    const Rgb src = readRgb(path(c.name)), out = readRgb(path("out.jpg"));
    ASSERT_EQ(out.w, in.w);
    ASSERT_EQ(out.h, in.h);
    // Only the MCUs around the eyes are encoded again: their pixels beside the eye rectangles
    // take a quantisation step of the change.
    const auto [mean, worst] = diffOutside(src, out, eyeBoxes(p));
    EXPECT_LT(mean, 0.05);
    EXPECT_LT(worst, 16);
  }
}

// On a terminal the batch shows one progress bar, redrawn in place, and breaks it for failures
// and for why eyes were left alone.
TEST_F(ToolTest, BatchOnATerminalDrawsOneProgressBar) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  fs::create_directories(path("in"));
  sample(path("in/a.png"), path("in/a.landmarks.json"));
  sample(path("in/b.png"), path("in/b.landmarks.json"), {"--seed", "3", "--pupil", "dark"});
  sample(path("in/c.png"), path("in/c.landmarks.json"));
  spit(path("in/c.landmarks.json"), "{\"faces\": [{}]}");  // fails
  // script(1) gives the tool a pseudo-terminal as standard error; its standard output is dropped.
  const std::string inner = quote(tool_) + " --batch in out >/dev/null";
  const std::string cmd = "cd " + quote(dir_) + " && script -qec " + quote(inner) +
                          " /dev/null >" + quote(path("tty.txt")) + " 2>&1 </dev/null";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  const std::string tty = slurp(path("tty.txt"));
  EXPECT_NE(tty.find("\r[##########....................] 1/3 a.png"), std::string::npos) << tty;
  EXPECT_NE(tty.find("\r[####################..........] 2/3 b.png"), std::string::npos) << tty;
  EXPECT_NE(tty.find("\r[##############################] 3/3 c.png"), std::string::npos) << tty;
  // The failure breaks the bar: on a line of its own after it (the terminal ends lines with \r\n).
  const size_t bar = tty.find("3/3 c.png");
  const size_t failure = tty.find("\nocumend: in/c.landmarks.json: faces[0].points: missing");
  EXPECT_NE(failure, std::string::npos) << tty;
  EXPECT_LT(bar, failure) << tty;
  // So do the eyes left alone, each on a line of its own between the bars.
  const size_t b = tty.find("2/3 b.png");
  const size_t left = tty.find("\nocumend: b.png: left eye of face 1 left alone: pupil not red (");
  const size_t right = tty.find("\nocumend: b.png: right eye of face 1 left alone: pupil not red (");
  EXPECT_LT(b, left) << tty;
  EXPECT_LT(left, right) << tty;
  EXPECT_LT(right, bar) << tty;
  EXPECT_EQ(tty.find("a.png: left eye"), std::string::npos) << tty;
  // No plain per-file lines on a terminal.
  EXPECT_EQ(tty.find("ocumend: [1/3]"), std::string::npos) << tty;
}

// ---------------------------------------------------------------- exit statuses

TEST_F(ToolTest, EveryExitStatusComesWithItsMessage) {
  sample(path("s.png"), path("s.json"));
  // Painted at the default 640x480, thus 640 * 480 * 3 / 2 = 460800 bytes. The row that claims
  // 320x240 expects the tool to notice that this is not 115200.
  sample(path("s.nv21"), path("s_raw.json"));
  // The library rejects a configuration without its drawControl group.
  spit(path("rejected.json"),
       R"({"enableDeRed": 1, "deRedMethod": "delphi", "dumpControl": {}, "checkControl": {},
           "refineControl": {}})");
  // Eleven region scores: the library refuses the face with a failed check.
  nlohmann::json lm = nlohmann::json::parse(slurp(path("s.json")));
  lm["faces"][0]["regionScores"].erase(0);
  spit(path("eleven.json"), lm.dump());
  const std::string shim = std::string(OCU_BINARY_DIR) + "/lib/libocumend_fault_shim.so";
  // The fixture library is preloaded in front of the real one; the sanitizer runtime then
  // no longer comes first, which is harmless here.
  const std::string fault = "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" + quote(shim) +
                            " OCU_FAULT_RESULT=";
  // The rows show how statuses are shared out: 2 for a command line that cannot be used, 1 for a
  // file that cannot be read or written, and otherwise the library's own result code, so a forced
  // 5 ends in status 5. The unknown code 7 becomes 1. An empty message is found in any text, so
  // the first row checks only status and files.
  struct Case {
    std::vector<std::string> args;
    std::string env;
    int status;
    std::string message;
  } cases[] = {
      {{"-l", "s.json", "s.png", "ok.png"}, "", 0, ""},
      {{}, "", 2, "expected INPUT and OUTPUT"},
      {{"--bogus", "s.png", "x.png"}, "", 2, "unknown option '--bogus'"},
      {{"-l", "s.json", "s.png", "x.bmp"}, "", 2, "cannot tell the format of 'x.bmp'"},
      {{"-l", "s.json", "--size", "0x480", "s.nv21", "x.nv21"}, "", 2, "--size: expected WxH"},
      {{"-l", "s.json", "--debug-level", "9", "s.png", "x.png"}, "", 2, "--debug-level"},
      {{"-l", "s.json", "--format", "yuv", "s.png", "x.png"}, "", 2, "--format: expected nv21 or nv12"},
      {{"-l", "s.json", "s.nv21", "x.nv21"}, "", 2, "needs --size WxH"},
      {{"-l", "s.json", "--size", "640x481", "s.nv21", "x.nv21"}, "", 2, "must be even"},
      {{"-l", "s.json", "missing.png", "x.png"}, "", 1, "missing.png"},
      {{"-l", "missing.json", "s.png", "x.png"}, "", 1, "missing.json: cannot open the landmarks file"},
      {{"-l", "s.json", "--size", "320x240", "s.nv21", "x.nv21"}, "", 1, "expected 115200 bytes for 320x240 NV21, found 460800"},
      {{"-l", "s.json", "s.png", "no/such/dir/x.png"}, "", 1, "no/such/dir/x.png"},
      {{"-c", "nope.json", "-l", "s.json", "s.png", "x.png"}, "", 1, "nope.json: cannot open the configuration file"},
      {{"-c", "rejected.json", "-l", "s.json", "s.png", "x.png"}, "", 4, "rejected the configuration"},
      {{"-l", "eleven.json", "s.png", "x.png"}, "", 3, "result code 3 (ODKResultCheckFailed"},
      {{"-l", "s.json", "s.png", "x.png"}, fault + "4", 4, "result code 4 (ODKResultInvalidParam"},
      {{"-l", "s.json", "s.png", "x.png"}, fault + "5", 5, "result code 5 (ODKResultNoMemory"},
      {{"-l", "s.json", "s.png", "x.png"}, fault + "9", 9, "result code 9 (ODKResultMemCorrupted"},
      {{"-l", "s.json", "s.png", "x.png"}, fault + "7", 1, "result code 7 (unknown"},
  };
  // Copied into a vector because the number of rows depends on the build.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Without the face finder a photo cannot be treated without its landmarks.
  if (!kFindsFaces) all.push_back({{"s.png", "x.png"}, "", 2, "missing --landmarks FILE"});
  for (const Case& c : all) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(c.env + " ocumend " + joined);
    // A file from an earlier row must not be taken for output of this one. The succeeding row
    // writes ok.png instead, so the check for a missing x.png holds for it too.
    fs::remove(path("x.png"));
    const Outcome r = ocumend(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Nothing is written after a failure: the destination is valid only on success.
    EXPECT_FALSE(fs::exists(path("x.png")));
    // Usage errors also point to the help text; file errors and library results are not required
    // to.
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Try 'ocumend --help'"), std::string::npos);
    }
  }
  // The counterpart of the failing rows: without it, a tool that never wrote anything would pass
  // the checks above.
  EXPECT_TRUE(fs::exists(path("ok.png")));
}

TEST_F(ToolTest, HelpAndVersion) {
  const Outcome help = ocumend({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: ocumend"), std::string::npos);
  EXPECT_NE(help.out.find("--batch"), std::string::npos);
  const Outcome version = ocumend({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("orva_ocumend v0.2.53"), std::string::npos) << version.out;
  EXPECT_NE(version.out.find("Compiled on "), std::string::npos) << version.out;
  const Outcome sampleHelp = exec(sample_, {"--pupil", "green", "a.png", "a.json"});
  EXPECT_EQ(sampleHelp.status, 2);
  EXPECT_NE(sampleHelp.err.find("--pupil: expected red, dark, mixed or red-white"), std::string::npos);
}

// The options of the usage text, as its option lines name them ("-c, --config FILE").
std::vector<std::string> usageOptions(const std::string& usage) {
  std::vector<std::string> options;
  std::istringstream in(usage);
  bool inOptions = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "Options:") inOptions = true;
    else if (line.empty()) inOptions = false;
    if (!inOptions || line.size() < 4 || line.find_first_not_of(' ') > 6) continue;
    std::string head = line.substr(line.find_first_not_of(' '));
    head = head.substr(0, head.find("  "));  // the description begins after two spaces
    std::istringstream words(head);
    for (std::string w; words >> w;) {
      if (w.back() == ',') w.pop_back();
      if (w.size() > 1 && w[0] == '-') options.push_back(w);
    }
  }
  return options;
}

// The manual page keeps up with --help: every option of the usage text is named in its OPTIONS.
TEST_F(ToolTest, TheManualPageNamesEveryOptionOfTheHelp) {
  const Outcome help = ocumend({"--help"});
  ASSERT_EQ(help.status, 0);
  const std::vector<std::string> options = usageOptions(help.out);
  ASSERT_GT(options.size(), 20u) << help.out;
  const std::string whole = slurp(std::string(OCU_SOURCE_DIR) + "/tools/ocumend/ocumend.1");
  const size_t section = whole.find("\n.SH OPTIONS\n");
  ASSERT_NE(section, std::string::npos);
  std::string page = whole.substr(section, whole.find("\n.SH ", section + 1) - section);
  // The page's text with roff's escaped hyphens and font changes undone.
  for (const char* escape : {"\\-", "\\fB", "\\fI", "\\fR", "\\fP"}) {
    const std::string e = escape, plain = e == "\\-" ? "-" : "";
    for (size_t at = page.find(e); at != std::string::npos; at = page.find(e, at + plain.size()))
      page.replace(at, e.size(), plain);
  }
  auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  for (const std::string& o : options) {
    bool named = false;
    for (size_t at = page.find(o); at != std::string::npos && !named; at = page.find(o, at + 1))
      named = (at == 0 || !wordChar(page[at - 1])) &&
              (at + o.size() == page.size() || !wordChar(page[at + o.size()]));
    EXPECT_TRUE(named) << o << " is in --help but not in the OPTIONS of ocumend.1";
  }
}

// ---------------------------------------------------------------- landmarks files

TEST(LandmarksReader, MalformedFilesNameTheJsonPathOfTheFault) {
  // Two faces, so that a fault can be put into the second one and the index in the reported path
  // is tested as well. The good document is made once and each row edits a copy.
  ocu_portrait::PortraitOptions o;
  o.faces = 2;
  const nlohmann::json good = nlohmann::json::parse(
      ocu_portrait::landmarksJson(ocu_portrait::makePortrait(o).faces));
  using Edit = void (*)(nlohmann::json&);
  // Each row sets either `text` or `edit` and leaves the other null. `Edit` is a plain function
  // pointer, so the lambdas cannot capture anything and must work on their argument alone.
  struct Case {
    const char* text;  // used when edit is null
    Edit edit;
    const char* message;
  } cases[] = {
      {"{\"faces\": [", nullptr, "f.json: not valid JSON: parse error at line 1, column 12"},
      {"[]", nullptr, "f.json: (root): expected an object with a \"faces\" array, found an array of 0"},
      {"{}", nullptr, "f.json: faces: missing"},
      {"{\"faces\": 3}", nullptr, "f.json: faces: expected an array of faces, found a number"},
      {"{\"faces\": [true]}", nullptr, "f.json: faces[0]: expected an object, found a boolean"},
      {nullptr, [](nlohmann::json& j) { j["faces"][0].erase("points"); }, "f.json: faces[0].points: missing"},
      {nullptr, [](nlohmann::json& j) { j["faces"][0]["points"] = "many"; },
       "faces[0].points: expected an array of [x, y] pairs, found a string"},
      {nullptr, [](nlohmann::json& j) { keepFirst(j["faces"][0]["points"], 12); },
       "f.json: faces[0].points: expected at least 101 [x, y] pairs, found 12"},
      {nullptr, [](nlohmann::json& j) { j["faces"][1]["points"][7] = {1, 2, 3}; },
       "faces[1].points[7]: expected an [x, y] pair, found an array of 3"},
      {nullptr, [](nlohmann::json& j) { j["faces"][0]["points"][40][1] = "x"; },
       "faces[0].points[40][1]: expected a number, found a string"},
      {nullptr, [](nlohmann::json& j) { j["faces"][0]["points"][3][0] = 3e9; },
       "faces[0].points[3][0]: value is outside the int32 range"},
      {nullptr, [](nlohmann::json& j) { keepFirst(j["faces"][0]["pointScores"], 3); },
       "faces[0].pointScores: expected 106 numbers (one per point), found 3"},
      {nullptr, [](nlohmann::json& j) { j["faces"][0].erase("regionScores"); },
       "faces[0].regionScores: missing"},
      {nullptr, [](nlohmann::json& j) { j["faces"][0]["regionScores"][2] = nullptr; },
       "faces[0].regionScores[2]: expected a number, found null"},
      {nullptr, [](nlohmann::json& j) { j["faces"][0]["pose"] = {1, 2, 3}; },
       "faces[0].pose: expected an object {\"roll\", \"yaw\", \"pitch\"}, found an array of 3"},
      {nullptr, [](nlohmann::json& j) { j["faces"][1]["pose"].erase("yaw"); }, "faces[1].pose.yaw: missing"},
      {nullptr, [](nlohmann::json& j) { j["faces"][0]["pose"]["pitch"] = 1e39; },
       "faces[0].pose.pitch: value is outside the float range"},
  };
  // The two range rows use numbers that are valid JSON but do not fit: 3e9 is above the int32
  // maximum of 2147483647, and 1e39 is above the float maximum of about 3.4e38. Only the reader's
  // own checks can refuse them.
  for (const Case& c : cases) {
    std::string text = c.text ? c.text : "";
    if (c.edit) {
      nlohmann::json j = good;
      c.edit(j);
      text = j.dump();
    }
    SCOPED_TRACE(c.message);
    // Starts with one face, so the final check shows that a failed parse empties the output and
    // does not just leave it untouched.
    std::vector<FaceLandmarks> faces(1);
    std::string error;
    EXPECT_FALSE(parseLandmarks(text.data(), text.size(), "f.json", faces, error));
    // Messages are matched as fragments, which lets some rows leave out the leading file name.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_TRUE(faces.empty());
  }
}

TEST(LandmarksReader, ReadsFacesAndRoundsFractionalPixels) {
  ocu_portrait::PortraitOptions o;
  o.faces = 2;
  o.yaw = 7.5f;
  const auto p = ocu_portrait::makePortrait(o);
  nlohmann::json j = nlohmann::json::parse(ocu_portrait::landmarksJson(p.faces));
  // Chosen to tell rounding from truncation: 10.4 becomes 10 either way, but -3.6 becomes -4 when
  // rounded to the nearest integer and would be -3 if cut off.
  j["faces"][1]["points"][0] = {10.4, -3.6};
  j["faces"][1]["regionScores"].erase(0);  // any count: the library judges it
  const std::string text = j.dump();
  std::vector<FaceLandmarks> faces;
  std::string error;
  ASSERT_TRUE(parseLandmarks(text.data(), text.size(), "f.json", faces, error)) << error;
  ASSERT_EQ(faces.size(), 2u);
  // Indices 96 and 99 are the middle pupil points of the left and right eye. Checking x on one and
  // y on the other would expose swapped eyes or coordinates.
  EXPECT_EQ(faces[0].points[96].x, p.faces[0].left.pupil[1].x);
  EXPECT_EQ(faces[0].points[99].y, p.faces[0].right.pupil[1].y);
  EXPECT_EQ(faces[1].points[0].x, 10);
  EXPECT_EQ(faces[1].points[0].y, -4);
  EXPECT_EQ(faces[0].pointScores, p.faces[0].pointScores);
  EXPECT_EQ(faces[1].regionScores.size(), 11u);
  EXPECT_EQ(faces[0].pose[1], 7.5f);
  // The counts handed to the library must follow the data of each face: the second face, which
  // lost one score, reports 11 and is not padded, while the first keeps its 106 points. pose[1] is
  // the yaw set above.
  LandmarkRecords records(faces);
  ASSERT_EQ(records.faceInfo()->faceNum, 2);
  EXPECT_EQ(records.faceInfo()->landmarks[1].scoreNum, 11);
  EXPECT_EQ(records.faceInfo()->landmarks[0].coordNum, 106);
  EXPECT_EQ(records.faceInfo()->landmarks[0].pose[1], 7.5f);
  const std::string none = "{\"faces\": []}";
  // `faces` still holds two entries here, so this also checks that a successful parse replaces the
  // old contents. An empty list is a valid file, not an error.
  ASSERT_TRUE(parseLandmarks(none.data(), none.size(), "f.json", faces, error));
  EXPECT_TRUE(faces.empty());
}

// Follows one reader fault through the whole program: the message must arrive on standard error
// with the file name from the command line, the status must be 1, and no output may appear.
TEST_F(ToolTest, MalformedLandmarksStopTheToolWithTheFileAndPath) {
  sample(path("s.png"), path("s.json"));
  nlohmann::json j = nlohmann::json::parse(slurp(path("s.json")));
  keepFirst(j["faces"][0]["points"], 12);
  spit(path("short.json"), j.dump());
  const Outcome r = ocumend({"-l", "short.json", "s.png", "x.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("short.json: faces[0].points: expected at least 101 [x, y] pairs, found 12"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(path("x.png")));
}

// ---------------------------------------------------------------- batch, compare, dumps

TEST_F(ToolTest, BatchTreatsImagesWithLandmarksAndPrintsASummary) {
  fs::create_directories(path("in"));
  sample(path("in/a.png"), path("in/a.landmarks.json"));
  sample(path("in/b.jpg"), path("in/b.landmarks.json"), {"--faces", "2", "--seed", "3"});
  // No landmarks beside it: skipped, or its face found where the tool can find faces.
  sample(path("in/c.png"), path("c.json"));
  sample(path("in/d.png"), path("in/d.landmarks.json"));
  spit(path("in/d.landmarks.json"), "{\"faces\": [{}]}");  // fails
  // Neither an image nor a landmarks file, so it may appear neither among the files nor among the
  // skipped ones.
  spit(path("in/notes.txt"), "not an image");
  const Outcome r = ocumend({"--batch", "in", "out"});
  EXPECT_EQ(r.status, 1) << r.err;  // the first failure's status
  // One number serves for files and faces alike. Without the finder the files are a, b and d, and
  // the faces 1 + 2 = 3, since d fails before its face counts. With the finder c adds one file and
  // one face, which makes 4 and 4.
  const std::string n = kFindsFaces ? "4" : "3";
  EXPECT_NE(r.out.find("ocumend: batch summary: files " + n + ", faces " + n + ", eyes treated "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::string(", failures 1, skipped ") + (kFindsFaces ? "0" : "1") +
                       " (no landmarks), time "),
            std::string::npos)
      << r.out;
  // Not a terminal: one plain line per file, in name order.
  const size_t a = r.err.find("ocumend: [1/" + n + "] a.png: 1 face, "),
               b = r.err.find("ocumend: [2/" + n + "] b.jpg: 2 faces, "),
               c = r.err.find("ocumend: [3/" + n + "] c.png: 1 face, "),
               d = r.err.find("ocumend: [" + n + "/" + n + "] d.png: failed: ");
  EXPECT_NE(a, std::string::npos) << r.err;
  EXPECT_NE(b, std::string::npos) << r.err;
  EXPECT_NE(d, std::string::npos) << r.err;
  // Compared in both directions: the line for c must be there with the finder and must be absent
  // without it. That is also why c takes no part in the order checks that follow.
  EXPECT_EQ(c != std::string::npos, kFindsFaces) << r.err;
  EXPECT_LT(a, b);
  EXPECT_LT(b, d);
  EXPECT_NE(r.err.find("d.landmarks.json: faces[0].points: missing"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(path("out/a.png")));
  EXPECT_TRUE(fs::exists(path("out/b.jpg")));
  EXPECT_EQ(fs::exists(path("out/c.png")), kFindsFaces);
  EXPECT_FALSE(fs::exists(path("out/d.png")));

  // All good: status 0; with dumps each photo gets its own dump directory.
  fs::remove(path("in/c.png"));
  // Two photos with 1 + 2 = 3 faces remain. The landmarks file of d stays behind without its image
  // and must not count as work or as a failure.
  fs::remove(path("in/d.png"));
  const Outcome ok = ocumend({"--batch", "--dump-dir", "dumps", "in", "out2"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("files 2, faces 3, eyes treated "), std::string::npos) << ok.out;
  EXPECT_TRUE(fs::is_directory(path("dumps/a")));
  EXPECT_TRUE(fs::is_directory(path("dumps/b")));

  // Two unusable command lines, output onto the input directory and one landmarks file for a whole
  // batch, give 2; an input directory that does not exist is a file error and gives 1.
  EXPECT_EQ(ocumend({"--batch", "in", "in"}).status, 2);
  EXPECT_EQ(ocumend({"--batch", "-l", "x.json", "in", "out3"}).status, 2);
  EXPECT_EQ(ocumend({"--batch", "missing", "out3"}).status, 1);
}

TEST_F(ToolTest, CompareImageShowsBothPhotosWithTheEyeRectanglesOutlined) {
  // The outline sits one pixel outside each eye rectangle on both halves: green for a treated
  // eye, yellow for one left alone.
  struct Case {
    // `colour` is the outline expected for a pupil painted this way, since the paint decides
    // whether the eye gets treated.
    const char* pupil;
    uint8_t colour[3];
  } cases[] = {{"red", {0, 230, 0}}, {"dark", {240, 200, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pupil);
    const auto p = sample(path("in.png"), path("in.json"), {"--size", "480x360", "--pupil", c.pupil});
    const Outcome r = ocumend({"-l", "in.json", "--compare", "cmp.png", "in.png", "out.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("comparison written to cmp.png"), std::string::npos);
    const Rgb cmp = readRgb(path("cmp.png")), out = readRgb(path("out.png"));
    // Two photos of 480x360 side by side. ASSERT, because the pixel reads below index by these
    // sizes without bounds checks.
    ASSERT_EQ(cmp.w, 960);
    ASSERT_EQ(cmp.h, 360);
    for (const auto* eye : {&p.faces[0].left, &p.faces[0].right}) {
      // The outline follows the rectangle after it has been aligned to even coordinates, so the
      // probes must start from the same alignment or they would miss the one-pixel line.
      const ocu_portrait::Box box = eye->box.evenAligned();
      for (int half = 0; half < 2; ++half) {
        // Probes two opposite corners and the middle of the bottom edge, each one pixel outside
        // the box; half * 480 moves the same probe onto the right-hand photo.
        for (auto [x, y] : {std::pair{box.left - 1, box.top - 1}, std::pair{box.right + 1, box.bottom + 1},
                            std::pair{(box.left + box.right) / 2, box.bottom + 1}}) {
          EXPECT_EQ(std::memcmp(cmp.at(half * 480 + x, y), c.colour, 3), 0) << x << "," << y;
        }
      }
    }
    // The left half is the input, the right half the output: a red pupil on the left only.
    for (int x = 0; x < 480; x += 37) EXPECT_EQ(std::memcmp(cmp.at(480 + x, 5), out.at(x, 5), 3), 0) << x;
    const Coord centre = p.faces[0].left.pupil[1];
    const uint8_t* before = cmp.at(centre.x, centre.y + 2);
    const uint8_t* after = cmp.at(480 + centre.x, centre.y + 2);
    // Holds in both directions: the red sample must look red before treatment, and the dark one
    // must not.
    EXPECT_EQ(before[0] > 2 * before[1], c.pupil == std::string("red"));
    // The slack of 10 is for nearly black pupils, where ratios mean little: with green at 3, red
    // may reach 15.
    EXPECT_LT(after[0], 2 * after[1] + 10);
  }
  // Raw comparisons are two photos wide too.
  ASSERT_EQ(ocumend({"-l", "in.json", "--compare", "cmp.nv21", "in.png", "out.png"}).status, 0);
  // 4:2:0 data takes 12 bits per pixel, so 960 * 360 pixels need 518400 bytes.
  EXPECT_EQ(fs::file_size(path("cmp.nv21")), size_t(960 * 360 * 3 / 2));
}

// INPUT is opened once: the comparison's two halves and an output of another format are drawn
// from the photo as read. INPUT here is a FIFO, whose writer gives the photo to the first open
// and an empty stream to every later one, so a second read of INPUT fails the run instead of
// waiting; what the FIFO run writes is what the run on the regular file writes.
TEST_F(ToolTest, InputIsOpenedOnceWithACompareImageAndAnotherOutputFormat) {
  struct Case {
    const char* input;
    const char* output;
  } cases[] = {{"in.jpg", "out.png"}, {"in.jpg", "out.jpg"}, {"in.png", "out.jpg"}};
  // A reader that stops early makes the writer's write fail, not end the test.
  const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    sample(path(c.input), path("in.json"), {"--size", "480x360"});
    const Outcome file = ocumend({"-l", "in.json", "--compare", "cmp.png", c.input, c.output});
    ASSERT_EQ(file.status, 0) << file.err;
    const std::string photo = slurp(path(c.input)), cmp = slurp(path("cmp.png")),
                      out = slurp(path(c.output));
    const std::string fifo = path(std::string("fifo.") + (c.input + 3));
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    std::atomic<bool> finished{false};
    std::thread writer([&] {
      for (bool first = true;; first = false) {
        const int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for a reader
        if (fd < 0) return;
        if (finished) {
          ::close(fd);
          return;
        }
        for (size_t done = 0; first && done < photo.size();) {
          const ssize_t n = ::write(fd, photo.data() + done, photo.size() - done);
          if (n <= 0) break;
          done += size_t(n);
        }
        ::close(fd);
      }
    });
    const Outcome piped = ocumend({"-l", "in.json", "--compare", "cmp2.png",
                                   fs::path(fifo).filename().string(), std::string("2") + c.output});
    finished = true;
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // the writer's last open
    writer.join();
    if (release >= 0) ::close(release);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(slurp(path("cmp2.png")) == cmp);
    EXPECT_TRUE(slurp(path(std::string("2") + c.output)) == out);
  }
  std::signal(SIGPIPE, oldPipe);
}

// ---------------------------------------------------------------- treatment

// The default configuration leaves faces turned beyond 45 degrees and dark pupils alone: the
// output is the input, byte for byte.
TEST_F(ToolTest, TurnedFacesAndDarkPupilsAreLeftAlone) {
  const std::vector<std::vector<std::string>> cases = {
      {"--yaw", "52"}, {"--yaw", "-50"}, {"--pitch", "50"}, {"--pupil", "dark"}};
  for (const auto& extra : cases) {
    SCOPED_TRACE(extra[0] + " " + extra[1]);
    sample(path("in.nv21"), path("in.json"), extra);
    const Outcome r = ocumend({"-l", "in.json", "--size", "640x480", "in.nv21", "out.nv21"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(slurp(path("in.nv21")) == slurp(path("out.nv21")));
    EXPECT_NE(r.out.find("1 face, 0 eyes treated"), std::string::npos) << r.out;
  }
}

TEST_F(ToolTest, RedPupilsLoseTheirRedness) {
  struct Case {
    std::vector<std::string> extra;
    bool leftRed, rightRed;
    const char* summary;
  } cases[] = {{{"--pupil", "red"}, true, true, "1 face, 2 eyes treated"},
               {{"--pupil", "red", "--yaw", "20"}, true, true, "1 face, 2 eyes treated"},
               {{"--pupil", "mixed", "--seed", "5"}, true, false, "1 face, 1 eye treated"},
               // A white pupil is no red-eye: beside a red one it keeps every byte.
               {{"--pupil", "red-white", "--seed", "5"}, true, false, "1 face, 1 eye treated"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.back());
    const auto p = sample(path("in.nv21"), path("in.json"), c.extra);
    const Outcome r = ocumend({"-v", "-l", "in.json", "--size", "640x480", "in.nv21", "out.nv21"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(pipelineRan(r)) << "no diagnosis table in the log:\n" << r.err;
    // When one eye is red the library treats both, but a dark or white pupil has nothing its
    // method changes: the colour round trip alone moved it, and the tool keeps its bytes.
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    const YuvImage in = readRaw(path("in.nv21"), 640, 480, ChromaOrder::kVU);
    const YuvImage out = readRaw(path("out.nv21"), 640, 480, ChromaOrder::kVU);
    const ocu_portrait::EyeMarks* eyes[2] = {&p.faces[0].left, &p.faces[0].right};
    const bool red[2] = {c.leftRed, c.rightRed};
    for (int e = 0; e < 2; ++e) {
      const auto& m = *eyes[e];
      if (!red[e]) {
        const ocu_portrait::Box b = m.box.evenAligned();
        for (int32_t y = b.top; y <= b.bottom; ++y)
          for (int32_t x = b.left; x <= b.right; ++x)
            ASSERT_EQ(in.luma[size_t(y) * 640 + size_t(x)], out.luma[size_t(y) * 640 + size_t(x)])
                << "dark eye changed at " << x << ", " << y;
        continue;
      }
      const float cx = float(m.pupil[1].x), cy = float(m.pupil[1].y), radius = m.pupilRadius * 0.8f;
      auto redness = [&](const YuvImage& img) {
        const auto rgb = ocu_portrait::meanRgbInDisc(img.luma.data(), img.chroma.data(), 640, 480,
                                                     ocu_portrait::YuvLayout::kNV21, cx, cy, radius);
        return rgb[0] / ((rgb[1] + rgb[2]) * 0.5 + 1.0);
      };
      const double before = redness(in), after = redness(out);
      EXPECT_GT(before, 3.0);
      // Well below the configured red threshold (1.8) afterwards.
      EXPECT_LT(after, before * 0.5) << "eye " << e << ": " << before << " -> " << after;
      EXPECT_LT(after, 1.5) << "eye " << e;
    }
  }
}

// ---------------------------------------------------------------- why nothing happened

// The lines after the photo's summary line ("ocumend: IN -> OUT: ..."), without "ocumend: ":
// why faces or eyes were left alone.
std::vector<std::string> linesAfterSummary(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  bool after = false;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("ocumend: ", 0) != 0) continue;
    if (l.find(" -> ") != std::string::npos) after = true;
    else if (after) lines.push_back(l.substr(9));
  }
  return lines;
}

// A line is the expected head, a number, and the expected tail (nothing between when the tail
// is empty).
struct ExpectedLine {
  std::string head, tail;
};

void expectLines(const std::vector<std::string>& got, const std::vector<ExpectedLine>& want) {
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i]);
    ASSERT_EQ(got[i].rfind(want[i].head, 0), 0u);
    if (want[i].tail.empty()) {
      EXPECT_EQ(got[i], want[i].head);
      continue;
    }
    ASSERT_GE(got[i].size(), want[i].head.size() + want[i].tail.size());
    EXPECT_EQ(got[i].substr(got[i].size() - want[i].tail.size()), want[i].tail);
    const std::string middle = got[i].substr(
        want[i].head.size(), got[i].size() - want[i].head.size() - want[i].tail.size());
    size_t used = 0;
    EXPECT_NO_THROW((void)std::stod(middle, &used)) << middle;
    EXPECT_EQ(used, middle.size()) << "not a number: " << middle;
  }
}

// The left upper lid's landmarks lowered to an eighth of the opening: the lids all but shut.
void closeLeftLids(nlohmann::json& j) {
  auto& pts = j["faces"][0]["points"];
  for (int k = 1; k <= 5; ++k) {
    auto& up = pts[static_cast<size_t>(ocu_portrait::kLeftContourFirst + k)];
    const int low = pts[static_cast<size_t>(ocu_portrait::kLeftContourFirst + 12 - k)][1];
    up[1] = low - (low - up[1].get<int>()) / 8;
  }
}

// Each face or eye left alone gets a line after the summary, in plain words with the check's
// name and numbers against the shipped configuration, at the default level (which prints the
// diagnosis table) and at level 7 (which prints nothing of the library's log) alike.
TEST_F(ToolTest, TheSummarySaysWhyEachFaceOrEyeWasLeftAlone) {
  const std::string notRed = " left alone: pupil not red (thresholdRed2avgOfGB, R / avgGB ";
  struct Case {
    const char* name;
    std::vector<std::string> paint;
    void (*edit)(nlohmann::json&);  // of the landmarks file, when not null
    bool findFaces;                 // no landmarks file: the tool looks for faces
    std::vector<ExpectedLine> lines;
  } cases[] = {
      {"red pupils", {}, nullptr, false, {}},
      {"dark pupils", {"--pupil", "dark"}, nullptr, false,
       {{"left eye of face 1" + notRed, " <= 1.25)"}, {"right eye of face 1" + notRed, " <= 1.25)"}}},
      {"turned aside", {"--yaw", "52"}, nullptr, false,
       {{"face 1 left alone: turned too far (thresholdPose, yaw 52 > 45)", ""}}},
      {"turned down", {"--pitch", "-50"}, nullptr, false,
       {{"face 1 left alone: turned too far (thresholdPose, pitch -50 < -45)", ""}}},
      {"half-closed lids", {}, closeLeftLids, false,
       {{"face 1 half-corrected: left eye left alone: eye not open enough "
         "(thresholdOpened2Radius, opening / iris radius ",
         " < 0.3)"}}},
      {"uncertain landmarks", {}, [](nlohmann::json& j) { j["faces"][0]["regionScores"][5] = 0.1; },
       false,
       {{"face 1 half-corrected: right eye left alone: its landmarks are too uncertain "
         "(thresholdScore, eye score 0.1 < 0.4)",
         ""}}},
      // The library treats the dark pupil with its red partner; the tool keeps its bytes.
      {"one red one dark", {"--pupil", "mixed", "--seed", "5"}, nullptr, false,
       {{"face 1 half-corrected: right eye" + notRed, " <= 1.25)"}}},
      {"empty landmarks file", {"--faces", "0"}, nullptr, false,
       {{"no face in in.json: nothing to treat", ""}}},
      {"no face found", {"--faces", "0"}, nullptr, true,
       {{"no face found: for a close-up, point at the eyes with --eye X,Y", ""}}},
  };
  // The tool's default face model (Debian's libdlib-data).
  const bool haveModel = fs::exists("/usr/share/dlib/shape_predictor_68_face_landmarks.dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.findFaces && !(kFindsFaces && haveModel)) continue;  // needs the face finder
    sample(path("in.png"), path("in.json"), c.paint);
    if (c.edit) {
      nlohmann::json j = nlohmann::json::parse(slurp(path("in.json")));
      c.edit(j);
      spit(path("in.json"), j.dump());
    }
    std::vector<std::string> args = {"in.png", "out.png"};
    if (!c.findFaces) args.insert(args.begin(), {"-l", "in.json"});
    for (const char* level : {"4", "7"}) {
      SCOPED_TRACE(std::string("--debug-level ") + level);
      std::vector<std::string> withLevel = {"--debug-level", level};
      withLevel.insert(withLevel.end(), args.begin(), args.end());
      const Outcome r = ocumend(withLevel);
      ASSERT_EQ(r.status, 0) << r.err;
      expectLines(linesAfterSummary(r.out), c.lines);
      EXPECT_EQ(r.out.find("[Ocumend]"), std::string::npos) << r.out;
      if (level == std::string("7")) {
        EXPECT_EQ(r.err.find("[Ocumend]"), std::string::npos) << r.err;
      } else if (c.paint != std::vector<std::string>{"--faces", "0"}) {
        EXPECT_TRUE(pipelineRan(r)) << r.err;
      }
    }
  }
}

// --batch gives each photo's lines after its own, prefixed with its name.
TEST_F(ToolTest, BatchSaysWhyPerPhoto) {
  fs::create_directories(path("in"));
  sample(path("in/a.png"), path("in/a.landmarks.json"), {"--pupil", "dark"});
  sample(path("in/b.png"), path("in/b.landmarks.json"));
  for (const char* level : {"4", "7"}) {
    SCOPED_TRACE(std::string("--debug-level ") + level);
    const Outcome r = ocumend({"--debug-level", level, "--batch", "in", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t a = r.err.find("ocumend: [1/2] a.png: 1 face, 0 eyes treated");
    const size_t left = r.err.find("\nocumend: a.png: left eye of face 1 left alone: pupil not red (");
    const size_t right = r.err.find("\nocumend: a.png: right eye of face 1 left alone: pupil not red (");
    const size_t b = r.err.find("ocumend: [2/2] b.png: 1 face, 2 eyes treated");
    ASSERT_NE(a, std::string::npos) << r.err;
    EXPECT_LT(a, left) << r.err;
    EXPECT_LT(left, right) << r.err;
    EXPECT_NE(b, std::string::npos) << r.err;
    EXPECT_LT(right, b) << r.err;
    EXPECT_EQ(r.err.find("ocumend: b.png: "), std::string::npos) << r.err;
    // The shared handle's own lines (Init, Uninit) follow the level as well.
    if (level == std::string("7")) EXPECT_EQ(r.err.find("[Ocumend]"), std::string::npos) << r.err;
    else EXPECT_NE(r.err.find("Init::levelDebug = 4"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("[Ocumend]"), std::string::npos) << r.out;
  }
}

// Standard output is the tool's summary alone; the library's log goes to standard error and
// only as far as -v or --debug-level asks, though the library always runs at level 4 at least for
// the tool to read its table. -q leaves errors alone: the tool's and the library's.
TEST_F(ToolTest, WhatEachStreamCarriesAtEachVerbosity) {
  sample(path("s.png"), path("s.json"));
  // Eleven region scores: the library refuses the face with logged errors.
  nlohmann::json lm = nlohmann::json::parse(slurp(path("s.json")));
  lm["faces"][0]["regionScores"].erase(0);
  spit(path("eleven.json"), lm.dump());
  const std::string refused = "ocumend: s.png: processing failed with result code 3";
  struct Case {
    std::vector<std::string> args;
    int status;
    bool summary;             // standard output is the one summary line, otherwise empty
    bool debug, info, error;  // whether library lines of that word are on standard error
    std::string toolErr;      // the tool's own words on standard error; "-": nothing else there
  } cases[] = {
      {{"-l", "s.json"}, 0, true, false, false, false, "-"},
      {{"-q", "-l", "s.json"}, 0, false, false, false, false, "-"},
      {{"-v", "-l", "s.json"}, 0, true, false, true, false, ""},
      {{"--debug-level", "3", "-l", "s.json"}, 0, true, true, true, false, ""},
      {{"--debug-level", "4", "-l", "s.json"}, 0, true, false, true, false, ""},
      {{"-v", "--debug-level", "7", "-l", "s.json"}, 0, true, false, false, false, "-"},
      // A warning is no error.
      {{"--size", "2x2", "-l", "s.json"}, 0, true, false, false, false,
       "ocumend: warning: --size applies to raw NV21/NV12 inputs only; ignored\n"},
      {{"-q", "--size", "2x2", "-l", "s.json"}, 0, false, false, false, false, "-"},
      // The library's errors are shown by default and under -q, its other lines are not.
      {{"-l", "eleven.json"}, 3, false, false, false, true, refused},
      {{"-q", "-l", "eleven.json"}, 3, false, false, false, true, refused},
      {{"-v", "-l", "eleven.json"}, 3, false, false, true, true, refused},
      {{"--debug-level", "5", "-l", "eleven.json"}, 3, false, false, false, true, refused},
      {{"--debug-level", "7", "-l", "eleven.json"}, 3, false, false, false, false, refused},
      {{"-q", "-l", "missing.json"}, 1, false, false, false, false, "ocumend: missing.json: "},
      {{"-q", "-v", "-l", "s.json"}, 2, false, false, false, false, "does not go with -v"},
      {{"-q", "--debug-level", "4", "-l", "s.json"}, 2, false, false, false, false,
       "does not go with --debug-level"},
      {{"--quiet=yes", "-l", "s.json"}, 2, false, false, false, false, "takes no value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"s.png", "x.png"});
    SCOPED_TRACE(::testing::PrintToString(args));
    fs::remove(path("x.png"));
    const Outcome r = ocumend(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.summary) {
      const std::string head = "ocumend: s.png -> x.png: 1 face, 2 eyes treated, ";
      EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
      // The library call's own time is shown with its log.
      const bool logAsked = c.args[0] == "-v" || c.args[0] == "--debug-level";
      EXPECT_EQ(r.out.find(" ms (library ") != std::string::npos, logAsked) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err.find("[Ocumend] [debug]") != std::string::npos, c.debug) << r.err;
    EXPECT_EQ(r.err.find("[Ocumend] [info]") != std::string::npos, c.info) << r.err;
    EXPECT_EQ(r.err.find("[Ocumend] [error] wrong binocular.scoresOfRegion.size(=11)") !=
                  std::string::npos,
              c.error)
        << r.err;
    if (c.toolErr == "-") EXPECT_EQ(r.err, "");
    else if (c.toolErr.back() == '\n') EXPECT_EQ(r.err, c.toolErr);
    else EXPECT_NE(r.err.find(c.toolErr), std::string::npos) << r.err;
  }
}

// ---------------------------------------------------------------- standard input and output

// Runs ocumend with `feed` before it on the command line ("cat FILE | ") or after it
// ("< FILE"); standard output and error are caught in files of the work directory.
Outcome streamed(const std::string& dir, const std::string& tool, const std::string& feed,
                 const std::vector<std::string>& args) {
  const bool pipe = feed.rfind("cat ", 0) == 0;
  std::string cmd = "cd " + quote(dir) + " && " + (pipe ? feed : std::string()) + quote(tool);
  for (const std::string& a : args) cmd += " " + quote(a);
  cmd += " >stdout.txt 2>stderr.txt " + (pipe ? std::string() : feed.empty() ? "</dev/null" : feed);
  const int raw = std::system(cmd.c_str());
  Outcome r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(dir + "/stdout.txt");
  r.err = slurp(dir + "/stderr.txt");
  return r;
}

// INPUT - and OUTPUT - give the bytes the files give, through a pipe and a redirected file
// alike, for every format; the photo alone is on standard output, the summary then on
// standard error. Dark pupils make the output a copy of the input, which must come from the
// one read of the stream.
TEST_F(ToolTest, StandardInputAndOutputGiveTheFilesBytes) {
  struct Format {
    const char* ext;
    std::vector<std::string> fileArgs, streamArgs;
  } formats[] = {{".jpg", {}, {}},
                 {".png", {}, {}},
                 {".nv21", {"--size", "640x480"}, {"--size", "640x480", "--format", "nv21"}}};
  for (const Format& f : formats) {
    for (const char* pupil : {"red", "dark"}) {
      SCOPED_TRACE(std::string(f.ext) + " " + pupil);
      const std::string in = std::string("in") + f.ext, out = std::string("out") + f.ext;
      const std::string other = std::string("s") + f.ext;  // written from standard input
      sample(path(in), path("in.json"), {"--size", "640x480", "--pupil", pupil});
      std::vector<std::string> args = f.fileArgs;
      args.insert(args.end(), {"-l", "in.json", in, out});
      ASSERT_EQ(ocumend(args).status, 0);
      const std::string want = slurp(path(out));
      const std::string counts = pupil == std::string("red") ? "1 face, 2 eyes treated"
                                                              : "1 face, 0 eyes treated, file copied";
      struct Run {
        const char* feed;
        std::vector<std::string> tail;  // -q, INPUT, OUTPUT
        const char* summary;            // where the summary must be: "out", "err" or none
      } runs[] = {
          {"< ", {"-", "-"}, "err"},
          {"cat ", {"-", "-"}, "err"},
          {"cat ", {"-q", "-", "-"}, ""},
          {"cat ", {"-", other}, "out"},
          {"", {in, "-"}, "err"},
      };
      for (const Run& run : runs) {
        std::vector<std::string> a = std::string(run.feed) == "" ? f.fileArgs : f.streamArgs;
        a.insert(a.end(), {"-l", "in.json"});
        a.insert(a.end(), run.tail.begin(), run.tail.end());
        const std::string feed = std::string(run.feed) == "< "    ? "< " + quote(in)
                                 : std::string(run.feed) == "cat " ? "cat " + quote(in) + " | "
                                                                   : std::string();
        SCOPED_TRACE(feed + " " + ::testing::PrintToString(a));
        fs::remove(path(other));
        const Outcome r = streamed(dir_, tool_, feed, a);
        ASSERT_EQ(r.status, 0) << r.err;
        const bool toFile = run.tail.back() == other;
        EXPECT_TRUE((toFile ? slurp(path(other)) : r.out) == want) << "output differs";
        const std::string input = run.tail[run.tail.size() - 2];
        const std::string line = "ocumend: " + input + " -> " + run.tail.back() + ": " + counts + ", ";
        if (std::string(run.summary) == "err") {
          EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
        } else if (std::string(run.summary) == "out") {
          EXPECT_EQ(r.out.rfind(line, 0), 0u) << r.out;
          EXPECT_EQ(r.err, "");
        } else {
          EXPECT_EQ(r.err, "");
        }
      }
    }
  }
}

// "-" is a stream only as INPUT and OUTPUT, and is refused where a file is needed; a stream that
// is no photo, or one over the byte limit, fails without writing anything.
TEST_F(ToolTest, StreamsAreRefusedWhereTheyCannotServe) {
  sample(path("in.png"), path("in.json"));
  spit(path("text"), "not a photo\n");
  const std::string limit = std::to_string(fs::file_size(path("in.png")) - 1);
  struct Case {
    std::string feed;
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {"", {"--in-place", "-"}, 2, "--in-place replaces a file: it does not apply to -"},
      {"cat in.png | ", {"--in-place", "-", "out.png"}, 2, "--in-place replaces a file"},
      {"", {"--in-place", "in.png", "-"}, 2, "--in-place replaces a file"},
      {"", {"--keep-time", "in.png", "-"}, 2, "--keep-time gives OUTPUT the times of INPUT"},
      {"", {"--compare", "-", "in.png", "out.png"}, 2, "--compare: only INPUT and OUTPUT may be -"},
      {"", {"--landmarks-out", "-", "in.png", "out.png"}, 2, "--landmarks-out: only INPUT"},
      {"", {"--batch", "-", "outdir"}, 2, "--batch reads and writes directories, not -"},
      {"cat in.png | ", {"--format", "nv21", "-", "out.png"}, 2,
       "-: raw NV21/NV12 input needs --size WxH"},
      {"cat text | ", {"-", "out.png"}, 1,
       "/dev/stdin: neither a JPEG nor a PNG file (raw planes need --format and --size)"},
      {"< text", {"-", "out.png"}, 1, "/dev/stdin: neither a JPEG nor a PNG file"},
      {"cat in.png | ", {"--max-input-bytes", limit, "-", "out.png"}, 1,
       "exceeds the limit of " + limit + " bytes (--max-input-bytes)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-l", "in.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.feed + ::testing::PrintToString(args));
    const Outcome r = c.feed.empty() ? ocumend(args) : streamed(dir_, tool_, c.feed, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(path("out.png")));
    EXPECT_FALSE(fs::exists(path("-")));
  }
  // A terminal is no photo's stream, either way: script(1) gives the tool one, with standard
  // error a file, so that the photo's descriptor alone is the terminal.
  if (std::system("command -v script >/dev/null") != 0) return;
  for (const auto& [ends, says] :
       {std::pair{"in.png -", "OUTPUT -: standard output is a terminal"},
        std::pair{"- out.png", "INPUT -: standard input is a terminal"}}) {
    SCOPED_TRACE(ends);
    const std::string run = quote(tool_) + " -l in.json " + ends + " 2>tty.err";
    const Outcome r = exec("script", {"-qec", run, "/dev/null"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(slurp(path("tty.err")).find(says), std::string::npos) << slurp(path("tty.err"));
    EXPECT_EQ(r.out.find("PNG"), std::string::npos) << "a photo was written to the terminal";
    EXPECT_FALSE(fs::exists(path("out.png")));
  }
}

// The summary's time is the whole photo's: at least the library call's, and at least a stall
// the test forces on the read of standard input, which the library call never sees.
TEST_F(ToolTest, TheSummaryTimesTheWholePhoto) {
  sample(path("in.png"), path("in.json"));
  const std::string photo = slurp(path("in.png"));
  const std::string cmd = "cd " + quote(dir_) + " && " + quote(tool_) +
                          " -v -l in.json - out.png >stdout.txt 2>stderr.txt";
  using Clock = std::chrono::steady_clock;
  void (*oldPipe)(int) = std::signal(SIGPIPE, SIG_IGN);  // should the tool end early
  const auto start = Clock::now();
  std::FILE* feed = ::popen(cmd.c_str(), "w");
  ASSERT_NE(feed, nullptr);
  // Writing twice what the pipe holds returns only once the tool is reading: its photo has begun.
  const int capacity = ::fcntl(fileno(feed), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const size_t first = 2 * static_cast<size_t>(capacity);
  ASSERT_LT(first, photo.size());
  EXPECT_EQ(std::fwrite(photo.data(), 1, first, feed), first);
  std::fflush(feed);
  const auto reading = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto resumed = Clock::now();
  EXPECT_EQ(std::fwrite(photo.data() + first, 1, photo.size() - first, feed), photo.size() - first);
  const int raw = ::pclose(feed);
  const auto end = Clock::now();
  std::signal(SIGPIPE, oldPipe);
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << slurp(path("stderr.txt"));
  const std::string out = slurp(path("stdout.txt"));
  double whole = 0.0, library = 0.0;
  const size_t at = out.rfind("eyes treated, ");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "eyes treated, %lf ms (library %lf ms)", &whole, &library), 2)
      << out;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // The summary rounds to a tenth of a millisecond.
  EXPECT_GE(whole + 0.05, library) << out;
  EXPECT_GE(whole + 0.05, ms(resumed - reading)) << out;
  EXPECT_LE(whole - 0.05, ms(end - start)) << out;
}

TEST_F(ToolTest, DumpDirectoryIsCreatedAndFilled) {
  sample(path("in.png"), path("in.json"));
  // Neither d nor d/deeper exists yet, so the tool has to create both levels.
  const Outcome r = ocumend({"-l", "in.json", "--dump-dir", "d/deeper", "in.png", "out.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(path("d/deeper")));
  EXPECT_NE(r.out.find("dumps written to d/deeper"), std::string::npos);
  // The shipped configuration dumps the whole photo before and after, the marked copy and the
  // masks of every eye it decomposes.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path("d/deeper"))) names.push_back(e.path().filename().string());
  for (const char* prefix : {"inputImg_640x480_id", "outputImg_640x480_id", "marked_640x480_id",
                             "maskContourLeft_", "maskIrisLeft_", "maskPupilRight_"}) {
    // rfind with position 0 tests whether the name starts with the prefix. Whole names cannot be
    // listed because they go on after it.
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [&](const std::string& n) { return n.rfind(prefix, 0) == 0; }))
        << prefix;
  }
}

// ---------------------------------------------------------------- faces found by the tool

TEST_F(ToolTest, WithoutLandmarksTheFacesAreFoundAndTheirLandmarksWritten) {
  // A build without the finder has to say so in its help text, and that is checked before the rest
  // is skipped.
  if (!kFindsFaces) {
    const Outcome help = ocumend({"--help"});
    EXPECT_NE(help.out.find("built without dlib"), std::string::npos) << help.out;
    GTEST_SKIP() << "built without the face finder";
  }
  sample(path("in.png"), path("true.json"), {"--faces", "2", "--size", "800x480", "--seed", "4"});
  const Outcome r = ocumend({"--landmarks-out", "found.json", "--compare", "cmp.png", "in.png",
                             "out.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 faces, 4 eyes treated"), std::string::npos) << r.out;
  // The written file is the tool's own format: given back with -l it gives the same photo.
  std::vector<FaceLandmarks> found;
  std::string error;
  ASSERT_TRUE(readLandmarksFile(path("found.json"), found, error)) << error;
  ASSERT_EQ(found.size(), 2u);
  const Outcome again = ocumend({"-l", "found.json", "in.png", "again.png"});
  ASSERT_EQ(again.status, 0) << again.err;
  // Equal bytes show that the written landmarks keep everything the treatment used: nothing that
  // matters is lost between the search and the file.
  EXPECT_TRUE(slurp(path("out.png")) == slurp(path("again.png")));
  // -l wins: the true landmarks are used and nothing is searched or written.
  const Outcome given = ocumend({"-l", "true.json", "--landmarks-out", "x.json", "in.png", "g.png"});
  ASSERT_EQ(given.status, 0) << given.err;
  // The first run wrote found.json through the same option, so a missing file here shows that -l
  // suppressed the search's output.
  EXPECT_FALSE(fs::exists(path("x.json")));
  // The comparison marks the found points (cyan contour, magenta pupil points) on the left half.
  std::vector<uint8_t> rgb;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(readRgbImage(path("cmp.png"), FileFormat::kPng, rgb, w, h, error)) << error;
  // The middle pupil point of the first face's left eye. The left photo starts at column 0, so the
  // landmark's coordinates index the comparison image directly.
  const Coord c = found[0].points[96];
  const uint8_t* px = &rgb[(static_cast<size_t>(c.y) * static_cast<size_t>(w) + static_cast<size_t>(c.x)) * 3];
  EXPECT_EQ(std::vector<uint8_t>(px, px + 3), (std::vector<uint8_t>{255, 0, 255}));
}

TEST_F(ToolTest, AMissingOrCorruptFaceModelIsAFileError) {
  if (!kFindsFaces) GTEST_SKIP() << "built without the face finder";
  sample(path("in.png"), path("in.json"));
  spit(path("bad.dat"), "not a model");
  // One model is missing and the other exists with the wrong content; both must be reported by
  // name, with a different reason for each.
  struct Case {
    const char* model;
    const char* message;
  } cases[] = {{"none.dat", "none.dat: cannot open the face landmark model"},
               {"bad.dat", "bad.dat: not a 68-point face landmark model"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const Outcome r = ocumend({"--face-model", c.model, "in.png", "out.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.png")));
  }
  // A landmarks file needs no model.
  EXPECT_EQ(ocumend({"--face-model", "none.dat", "-l", "in.json", "in.png", "out.png"}).status, 0);
}

// Red that is not an eye, painted onto a real no-flash photo whose pupils are dark (read where
// it lies, never copied): a red disc on the cheek and on the forehead, a lipstick mouth, a red
// lamp with a darker glow on the wall, a red knitted sweater. The tool finds the face and
// looks for red eyes all over the photo; nothing is treated and the file comes out byte for
// byte as it went in.
TEST_F(ToolTest, RedThatIsNotAnEyeLeavesAPhotoByteIdentical) {
  if (!kFindsFaces) GTEST_SKIP() << "built without the face finder";
  const char* env = std::getenv("OCU_REDEYE_PHOTOS");
  const std::string set = env && *env ? env : std::string(OCU_SOURCE_DIR) + "/../shared/redeye-photos";
  const std::string photo = set + "/photos/ec520_man_noflash.jpg";
  if (!fs::exists(photo)) GTEST_SKIP() << "no annotated real photos at " << set << " (set OCU_REDEYE_PHOTOS)";
  std::vector<uint8_t> rgb;
  int32_t w = 0, h = 0;
  std::string error;
  ASSERT_TRUE(readRgbImage(photo, FileFormat::kJpeg, rgb, w, h, error)) << error;
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  auto paint = [&](auto inside, std::array<uint8_t, 3> colour) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (inside(x + 0.5, y + 0.5))
          std::copy(colour.begin(), colour.end(), &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]);
  };
  auto disc = [](double cx, double cy, double r) {
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) <= r; };
  };
  // The eyes are at (227, 244) and (350, 235), about 48 pixels wide.
  paint(disc(215, 320, 7), {205, 38, 36});  // cheek
  paint(disc(290, 150, 7), {205, 38, 36});  // forehead
  paint([](double x, double y) { return std::hypot((x - 288) / 3.0, y - 372) <= 10; },
        {185, 40, 60});  // lipstick
  paint(disc(590, 50, 22), {110, 25, 25});  // lamp: glow, then a bright core
  paint(disc(590, 50, 10), {250, 60, 50});
  paint([](double x, double y) { return y >= 440 && std::fmod(x + 0.5 * y, 6.0) < 3.0; },
        {170, 25, 30});  // sweater
  ASSERT_TRUE(writeRgbImage(path("painted.png"), FileFormat::kPng, ChromaOrder::kVU, rgb, w, h,
                            error))
      << error;
  const Outcome r = ocumend({"painted.png", "out.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("1 face, 0 eyes treated, file copied"), std::string::npos) << r.out;
  EXPECT_TRUE(slurp(path("out.png")) == slurp(path("painted.png")));
}

}  // namespace

#else
// Takes the place of all the tests above when the painter or image headers are absent, so the
// program still builds and reports a skipped test instead of none.
TEST(OcumendTool, NeedsTheHostTools) { GTEST_SKIP() << "built without the host tools"; }
#endif
