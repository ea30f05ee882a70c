// A phone photo stays whole through ocumend: its EXIF thumbnail shows the treated pupils, and the
// images after the first one (MPF secondary images, a motion photo's video) are kept where the
// MPF index finds them. The thumbnails are written by exiftool when it is installed
// (libimage-exiftool-perl), by hand otherwise; exiftool cannot write MPF, which is built here.
#include <gtest/gtest.h>

#if __has_include("portrait/portrait.h")
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portrait/portrait.h"
#include "support/phone_jpeg.h"
#include "support/tool_files.h"

using ocu_test::Bytes;

namespace {

Bytes slurp(const std::string& path) {
  const std::string s = ocu_test::slurp(path);
  return Bytes(s.begin(), s.end());
}

void spit(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

bool haveExiftool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

constexpr int kThumbW = 160, kThumbH = 120;

struct Layout {
  const char* name;
  bool little;
  int orientation;
  bool mpf;    // an MPF index and a second image after the first
  bool video;  // a motion photo's video after everything
};

struct PhoneFile {
  Bytes bytes;
  size_t firstEnd = 0;
  Bytes oldThumb, second, tail;
};

// The photo with its EXIF (orientation and thumbnail) and, as asked, its MPF index, second image
// and video.
PhoneFile phoneFile(const std::string& dir, const ocu_portrait::Portrait& p, const Layout& l,
                    bool byExiftool, int tw = kThumbW, int th = kThumbH) {
  PhoneFile f;
  const Bytes base = ocu_test::encodeRgb(p.rgb, p.width, p.height, 90);
  f.oldThumb = ocu_test::encodeRgb(ocu_test::shrinkRgb(p.rgb, p.width, p.height, tw, th), tw, th, 80, 2, 1);
  Bytes withExif;
  if (byExiftool) {
    spit(dir + "/base.jpg", base);
    spit(dir + "/thumb.jpg", f.oldThumb);
    const std::string cmd = "cd " + ocu_test::quote(dir) + " && rm -f exif.jpg && exiftool -q -o exif.jpg -ExifByteOrder=" +
                            (l.little ? "II" : "MM") + " -Orientation#=" + std::to_string(l.orientation) +
                            " '-ThumbnailImage<=thumb.jpg' base.jpg";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    withExif = slurp(dir + "/exif.jpg");
  } else {
    const Bytes app1 = ocu_test::segment(0xE1, ocu_test::exifBody(l.little, l.orientation, f.oldThumb));
    withExif = ocu_test::join(ocu_test::join({0xFF, 0xD8}, app1), Bytes(base.begin() + 2, base.end()));
  }
  if (l.mpf) {
    Bytes depth(64 * 48 * 3);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = uint8_t(i / 3 % 64 * 4);
    f.second = ocu_test::encodeRgb(depth, 64, 48, 80, 1, 1);
    const std::vector<ocu_test::Seg> segs = ocu_test::segmentsOf(withExif);
    const size_t at = segs[0].bodyAt + segs[0].bodySize;  // after the APP1
    const size_t tiff = at + 4 + 4;
    auto build = [&](uint32_t firstSize) {
      const Bytes app2 = ocu_test::segment(
          0xE2, ocu_test::mpfBody(l.little, {{0x20030000, firstSize, 0},
                                             {0, uint32_t(f.second.size()), uint32_t(firstSize - tiff)}}));
      return ocu_test::join(ocu_test::join(Bytes(withExif.begin(), withExif.begin() + std::ptrdiff_t(at)), app2),
                            Bytes(withExif.begin() + std::ptrdiff_t(at), withExif.end()));
    };
    const size_t firstSize = build(0).size();
    withExif = build(uint32_t(firstSize));
  }
  f.firstEnd = withExif.size();
  f.tail = f.second;
  if (l.video) {
    const std::string mp4 = std::string("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24) + "a motion photo's video";
    f.tail.insert(f.tail.end(), mp4.begin(), mp4.end());
  }
  f.bytes = ocu_test::join(withExif, f.tail);
  return f;
}

const ocu_test::Seg* findSeg(const Bytes& file, const std::vector<ocu_test::Seg>& segs, uint8_t marker,
                             const char* prefix) {
  for (const auto& s : segs)
    if (s.marker == marker && s.bodySize >= 4 && std::equal(prefix, prefix + 4, file.begin() + std::ptrdiff_t(s.bodyAt)))
      return &s;
  return nullptr;
}

Bytes bodyOf(const Bytes& file, const ocu_test::Seg& s) {
  return Bytes(file.begin() + std::ptrdiff_t(s.bodyAt), file.begin() + std::ptrdiff_t(s.bodyAt + s.bodySize));
}

// Redness of the red pupils in a thumbnail: R over the mean of G and B inside each pupil, the
// stored pupil centres scaled to the thumbnail.
std::vector<double> thumbRedness(const ocu_portrait::Portrait& p, const ocu_test::Decoded& t) {
  std::vector<double> out;
  const double s = double(t.width) / p.width;
  for (const auto& f : p.faces)
    for (const auto* e : {&f.left, &f.right}) {
      const auto c = t.at(e->pupil[1].x * s, e->pupil[1].y * s, std::max(1.0, e->pupilRadius * s * 0.8));
      out.push_back(c[0] / ((c[1] + c[2]) / 2 + 1));
    }
  return out;
}

class PhonePhotos : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ocu_test::freshWorkDir(OCU_BINARY_DIR); }
  ocu_test::ProgramRun ocumend(const std::vector<std::string>& args) const {
    return ocu_test::runProgram(dir_, std::string(OCU_BINARY_DIR) + "/bin/ocumend", args);
  }
  ocu_portrait::Portrait portrait(ocu_portrait::PupilStyle pupil, int w = 960, int h = 720, uint64_t seed = 5) const {
    ocu_portrait::PortraitOptions o;
    o.width = w;
    o.height = h;
    o.faces = 2;
    o.pupil = pupil;
    o.seed = seed;
    ocu_portrait::Portrait p = ocu_portrait::makePortrait(o);
    const std::string json = ocu_portrait::landmarksJson(p.faces);
    spit(dir_ + "/faces.json", Bytes(json.begin(), json.end()));
    return p;
  }
  std::string dir_;
};

TEST_F(PhonePhotos, ThumbnailShowsTheTreatedPupilsAndImagesAfterTheFirstAreKept) {
  const bool exiftool = haveExiftool();
  if (!exiftool) std::printf("exiftool not installed (libimage-exiftool-perl): EXIF built by hand\n");
  const Layout layouts[] = {{"MM, turned 6, MPF and video", false, 6, true, true},
                            {"II, upright, thumbnail only", true, 1, false, false},
                            {"II, turned 8, MPF", true, 8, true, false}};
  const ocu_portrait::Portrait p = portrait(ocu_portrait::PupilStyle::kRed);
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const PhoneFile in = phoneFile(dir_, p, l, exiftool);
    spit(dir_ + "/in.jpg", in.bytes);
    const ocu_test::ProgramRun r = ocumend({"-l", "faces.json", "in.jpg", "out.jpg"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("4 eyes treated"), std::string::npos) << r.out;
    const Bytes out = slurp(dir_ + "/out.jpg");

    // Every segment in its order; all but the EXIF and MPF ones byte for byte.
    const auto inSegs = ocu_test::segmentsOf(in.bytes), outSegs = ocu_test::segmentsOf(out);
    const ocu_test::Seg* inExif = findSeg(in.bytes, inSegs, 0xE1, "Exif");
    const ocu_test::Seg* outExif = findSeg(out, outSegs, 0xE1, "Exif");
    ASSERT_TRUE(inExif && outExif);
    std::vector<std::pair<int, Bytes>> inOthers, outOthers;
    for (const auto& s : inSegs)
      if (s.marker >= 0xE0 && s.marker <= 0xEF && &s != inExif && !(s.marker == 0xE2 && l.mpf))
        inOthers.push_back({s.marker, bodyOf(in.bytes, s)});
    for (const auto& s : outSegs)
      if (s.marker >= 0xE0 && s.marker <= 0xEF && &s != outExif && !(s.marker == 0xE2 && l.mpf))
        outOthers.push_back({s.marker, bodyOf(out, s)});
    EXPECT_EQ(outOthers, inOthers);

    // The EXIF body: the old bytes around a new thumbnail, its length the only value changed.
    const Bytes inBody = bodyOf(in.bytes, *inExif), outBody = bodyOf(out, *outExif);
    ocu_test::ThumbRef inRef, outRef;
    ASSERT_TRUE(ocu_test::readThumbRef(inBody, inRef) && ocu_test::readThumbRef(outBody, outRef));
    EXPECT_EQ(outRef.offset, inRef.offset);
    Bytes expectPrefix(inBody.begin(), inBody.begin() + std::ptrdiff_t(6 + inRef.offset));
    Bytes lengthValue;
    ocu_test::Endian{l.little}.u32(lengthValue, uint32_t(outRef.length));
    std::copy(lengthValue.begin(), lengthValue.end(), expectPrefix.begin() + std::ptrdiff_t(6 + inRef.lengthField));
    EXPECT_TRUE(std::equal(expectPrefix.begin(), expectPrefix.end(), outBody.begin()));
    EXPECT_TRUE(std::equal(inBody.begin() + std::ptrdiff_t(6 + inRef.offset + inRef.length), inBody.end(),
                           outBody.begin() + std::ptrdiff_t(6 + outRef.offset + outRef.length)));

    // The new thumbnail: the old one's size, tables and sampling, the photo as stored, the pupils
    // no longer red.
    const ocu_test::Decoded before = ocu_test::decodeJpeg(in.oldThumb.data(), in.oldThumb.size());
    const ocu_test::Decoded after = ocu_test::decodeJpeg(outBody.data() + 6 + outRef.offset, outRef.length);
    ASSERT_TRUE(before.ok && after.ok);
    EXPECT_EQ(after.width, kThumbW);
    EXPECT_EQ(after.height, kThumbH);
    EXPECT_EQ(after.quant, before.quant);
    EXPECT_EQ(after.sampling, before.sampling);
    double diff = 0;
    for (size_t i = 0; i < after.rgb.size(); ++i) diff += std::abs(int(after.rgb[i]) - int(before.rgb[i]));
    EXPECT_LT(diff / double(after.rgb.size()), 4.0);  // the same picture, not turned
    const std::vector<double> red0 = thumbRedness(p, before), red1 = thumbRedness(p, after);
    for (size_t e = 0; e < red0.size(); ++e) {
      EXPECT_GT(red0[e], 1.9) << "eye " << e;
      EXPECT_LT(red1[e], 1.4) << "eye " << e;
    }

    // The data after the first image, byte for byte at the end; the MPF index finds it.
    ASSERT_GE(out.size(), in.tail.size());
    EXPECT_TRUE(std::equal(in.tail.begin(), in.tail.end(), out.end() - std::ptrdiff_t(in.tail.size())));
    const size_t outFirstEnd = out.size() - in.tail.size();
    EXPECT_EQ(ocu_test::firstImageEnd(out), outFirstEnd);
    if (l.mpf) {
      const ocu_test::Seg* mpf = findSeg(out, outSegs, 0xE2, "MPF");
      ASSERT_TRUE(mpf);
      const std::vector<ocu_test::MpEntry> entries = ocu_test::readMpEntries(bodyOf(out, *mpf));
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(entries[0].size, outFirstEnd);
      EXPECT_EQ(entries[0].offset, 0u);
      const size_t at = mpf->bodyAt + 4 + entries[1].offset;
      ASSERT_LE(at + entries[1].size, out.size());
      EXPECT_TRUE(std::equal(in.second.begin(), in.second.end(), out.begin() + std::ptrdiff_t(at)));
      EXPECT_EQ(entries[1].size, in.second.size());
    }
  }

  // A photo where nothing is treated: the same phone file, byte for byte.
  const ocu_portrait::Portrait dark = portrait(ocu_portrait::PupilStyle::kDark, 320, 240, 7);
  const PhoneFile in = phoneFile(dir_, dark, layouts[0], exiftool);
  spit(dir_ + "/dark.jpg", in.bytes);
  const ocu_test::ProgramRun r = ocumend({"-l", "faces.json", "dark.jpg", "dark_out.jpg"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("0 eyes treated, file copied"), std::string::npos) << r.out;
  EXPECT_EQ(slurp(dir_ + "/dark_out.jpg"), in.bytes);

  // A thumbnail that is no readable JPEG cannot be made again: kept as it was, with a warning.
  Bytes broken(600, 0x42);
  broken[0] = 0xFF, broken[1] = 0xD8;
  const Bytes base = ocu_test::encodeRgb(p.rgb, p.width, p.height, 90);
  const Bytes brokenFile = ocu_test::join(
      ocu_test::join({0xFF, 0xD8}, ocu_test::segment(0xE1, ocu_test::exifBody(false, 1, broken))),
      Bytes(base.begin() + 2, base.end()));
  spit(dir_ + "/broken.jpg", brokenFile);
  const std::string json = ocu_portrait::landmarksJson(p.faces);
  spit(dir_ + "/faces.json", Bytes(json.begin(), json.end()));
  const ocu_test::ProgramRun b = ocumend({"-l", "faces.json", "broken.jpg", "broken_out.jpg"});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_NE(b.err.find("broken_out.jpg: warning: the EXIF thumbnail is kept as it was"), std::string::npos) << b.err;
  const Bytes brokenOut = slurp(dir_ + "/broken_out.jpg");
  const auto segs = ocu_test::segmentsOf(brokenOut);
  ASSERT_FALSE(segs.empty());
  EXPECT_EQ(bodyOf(brokenOut, segs[0]), ocu_test::exifBody(false, 1, broken));

  // With OCU_PHOTO_SEEDS=DIR small phone files, built by hand, are written for the photo fuzzer.
  if (const char* seeds = std::getenv("OCU_PHOTO_SEEDS")) {
    ocu_portrait::PortraitOptions o;
    o.width = 96;
    o.height = 64;
    const ocu_portrait::Portrait small = ocu_portrait::makePortrait(o);
    spit(std::string(seeds) + "/phone_mm_thumbnail_mpf_video.jpg", phoneFile(dir_, small, layouts[0], false, 24, 16).bytes);
    spit(std::string(seeds) + "/phone_ii_thumbnail_mpf.jpg", phoneFile(dir_, small, layouts[2], false, 16, 12).bytes);
  }
}

// What exiftool reads of the output is what it reads of the input: the same tags and images, the
// thumbnail's length and the MP images' places the only values changed, the second image the
// same bytes.
TEST_F(PhonePhotos, ExiftoolReadsTheSameTagsAndImagesInTheOutput) {
  if (!haveExiftool()) GTEST_SKIP() << "exiftool not installed (Debian package libimage-exiftool-perl)";
  const ocu_portrait::Portrait p = portrait(ocu_portrait::PupilStyle::kRed);
  const PhoneFile in = phoneFile(dir_, p, {"MM, turned 6, MPF and video", false, 6, true, true}, true);
  spit(dir_ + "/in.jpg", in.bytes);
  spit(dir_ + "/second.jpg", in.second);
  const ocu_test::ProgramRun r = ocumend({"-l", "faces.json", "in.jpg", "out.jpg"});
  ASSERT_EQ(r.status, 0) << r.err;

  auto tags = [&](const std::string& file) {
    const ocu_test::ProgramRun t = ocu_test::runProgram(dir_, "exiftool", {"-a", "-G1", "-s", file});
    EXPECT_EQ(t.status, 0) << t.err;
    std::vector<std::string> lines;
    std::istringstream s(t.out);
    for (std::string line; std::getline(s, line);) {
      if (line.rfind("[System]", 0) == 0 || line.find(" FileSize ") != std::string::npos) continue;
      // Values that move with the new thumbnail and the rewritten first image.
      for (const char* moved : {" ThumbnailLength ", " ThumbnailImage ", " MPImageLength ", " MPImageStart "})
        if (line.find(moved) != std::string::npos) line = line.substr(0, line.find(':'));
      lines.push_back(line);
    }
    return lines;
  };
  const std::vector<std::string> inTags = tags("in.jpg"), outTags = tags("out.jpg");
  EXPECT_EQ(outTags, inTags);
  const auto has = [](const std::vector<std::string>& v, const std::string& what) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& x) { return x.find(what) != std::string::npos; });
  };
  EXPECT_TRUE(has(inTags, "MPImage2")) << "exiftool did not read the fixture's MPF index";
  EXPECT_TRUE(has(inTags, "ThumbnailImage"));
  EXPECT_FALSE(has(outTags, "Warning") || has(outTags, "Error"));

  for (const char* file : {"in.jpg", "out.jpg"}) {
    SCOPED_TRACE(file);
    const ocu_test::ProgramRun x = ocu_test::runProgram(dir_, "exiftool", {"-a", "-G1", "-b", "-MPImage2", file});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_TRUE(Bytes(x.out.begin(), x.out.end()) == in.second) << x.out.size() << " bytes";
  }
}

}  // namespace

#else
TEST(PhonePhotos, NeedsTheHostTools) { GTEST_SKIP() << "built without the host tools"; }
#endif
