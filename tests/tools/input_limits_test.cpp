// What ocumend reads costs memory and time after what a file really holds, not after what its
// header claims or how long a stream runs: each input below is small or endless, and the program
// run on it is measured (its peak resident memory, from wait4) against the same program on a
// small real photo. Limits refuse with errors that name them and their options, and running out
// of memory is one photo's failure, after which a batch goes on.
#include <gtest/gtest.h>

#if __has_include("common/photo.h") && __has_include("common/landmarks.h")
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>

#include "common/input_limits.h"
#include "common/landmarks.h"
#include "support/tool_files.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OCU_LIMITS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define OCU_LIMITS_ASAN 1
#endif

namespace fs = std::filesystem;
using namespace ocu_tools;

namespace {

using Bytes = std::vector<uint8_t>;

void spit(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
void spit(const std::string& path, const std::string& s) { spit(path, Bytes(s.begin(), s.end())); }

struct Measured {
  int status = -1;
  std::string out, err;
  long peakMb = 0;  // the child's peak resident set
};

// Runs `program` in `dir` with the arguments, its address space limited to `addressSpace` bytes
// when that is not 0; its own peak memory comes from wait4.
Measured run(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
             rlim_t addressSpace = 0) {
  const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (addressSpace) {
      const rlimit r{addressSpace, addressSpace};
      if (setrlimit(RLIMIT_AS, &r) != 0) _exit(126);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  Measured m;
  int raw = 0;
  rusage ru{};
  if (pid > 0 && wait4(pid, &raw, 0, &ru) == pid) {
    m.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    m.peakMb = ru.ru_maxrss / 1024;
  }
  m.out = ocu_test::slurp(out);
  m.err = ocu_test::slurp(err);
  return m;
}

// ---------------------------------------------------------------- fixtures

// A flat mid-grey 4:2:0 baseline JPEG of any size in multiples of 16. Every MCU of such an image
// codes to the same 32 bits (DC difference 0 and end of block in each of its six blocks), so the
// file is the header of a one-MCU encoding, with the size patched, and those 4 bytes repeated:
// a 16384x16384 photo in 4 MB, made in no time.
Bytes flatJpeg(int w, int h) {
  const std::vector<uint8_t> grey(16 * 16 * 3, 128);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, grey.data(), 16, 48, 16, TJPF_RGB, &out, &size, TJSAMP_420, 95, 0);
  tjDestroy(tj);
  if (rc != 0) return {};
  Bytes one(out, out + size);
  tjFree(out);
  size_t sof = 0, sos = 0;
  for (size_t i = 2; i + 3 < one.size(); ++i) {
    if (one[i] != 0xFF) continue;
    if (one[i + 1] == 0xC0 && !sof) sof = i;
    if (one[i + 1] == 0xDA) {
      sos = i;
      break;
    }
  }
  const size_t dataAt = sos + 2 + (size_t(one[sos + 2]) << 8 | one[sos + 3]);
  const Bytes mcu(one.begin() + static_cast<std::ptrdiff_t>(dataAt), one.end() - 2);
  if (!sof || mcu != Bytes{0x28, 0xA2, 0x8A, 0x00}) return {};  // not the coding assumed
  Bytes b(one.begin(), one.begin() + static_cast<std::ptrdiff_t>(dataAt));
  b[sof + 5] = uint8_t(h >> 8);
  b[sof + 6] = uint8_t(h);
  b[sof + 7] = uint8_t(w >> 8);
  b[sof + 8] = uint8_t(w);
  const size_t mcus = size_t(w / 16) * size_t(h / 16);
  b.reserve(b.size() + 4 * mcus + 2);
  for (size_t i = 0; i < mcus; ++i) b.insert(b.end(), mcu.begin(), mcu.end());
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

// The same coefficients rewritten progressively: a DC scan, then one scan for each AC coefficient
// of each component, 190 scans in all (a camera's progressive file has about 10).
Bytes manyScans(const Bytes& jpeg) {
  jpeg_decompress_struct d{};
  jpeg_compress_struct c{};
  jpeg_error_mgr e1{}, e2{};
  d.err = jpeg_std_error(&e1);
  c.err = jpeg_std_error(&e2);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  (void)jpeg_read_header(&d, TRUE);
  jvirt_barray_ptr* coefs = jpeg_read_coefficients(&d);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  jpeg_copy_critical_parameters(&d, &c);
  std::vector<jpeg_scan_info> scans;
  jpeg_scan_info dc{};
  dc.comps_in_scan = 3;
  for (int k = 0; k < 3; ++k) dc.component_index[k] = k;
  scans.push_back(dc);
  for (int k = 0; k < 3; ++k)
    for (int q = 1; q < 64; ++q) {
      jpeg_scan_info ac{};
      ac.comps_in_scan = 1;
      ac.component_index[0] = k;
      ac.Ss = ac.Se = q;
      scans.push_back(ac);
    }
  c.scan_info = scans.data();
  c.num_scans = static_cast<int>(scans.size());
  jpeg_write_coefficients(&c, coefs);
  jpeg_finish_compress(&c);
  (void)jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  jpeg_destroy_compress(&c);
  Bytes b(out, out + size);
  free(out);
  return b;
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int s = 24; s >= 0; s -= 8) png.push_back(uint8_t(n >> s));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  png.insert(png.end(), body.begin(), body.end());
  for (int s = 24; s >= 0; s -= 8) png.push_back(uint8_t(crc >> s));
}

// A PNG whose header claims 16384x16384 RGBA at 16 bits (2 GiB of rows) and whose data holds a
// few rows' worth of zeros.
Bytes claimingPng(bool interlaced) {
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const Bytes ihdr{0, 0, 0x40, 0, 0, 0, 0x40, 0, 16, 6, 0, 0, uint8_t(interlaced ? 1 : 0)};
  chunk(png, "IHDR", ihdr);
  const Bytes zeros(300000, 0);
  Bytes z(compressBound(static_cast<uLong>(zeros.size())));
  uLongf zn = static_cast<uLongf>(z.size());
  compress2(z.data(), &zn, zeros.data(), static_cast<uLong>(zeros.size()), 9);
  z.resize(zn);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

// A landmarks file of `faces` copies of one face of `points` points.
std::string landmarks(int faces, int points = 101) {
  std::string face = "{\"points\": [";
  for (int i = 0; i < points; ++i) face += (i ? ", [" : "[") + std::to_string(10 + i % 50) + ", 20]";
  face += "], \"pointScores\": [";
  for (int i = 0; i < points; ++i) face += i ? ", 1" : "1";
  face += "], \"regionScores\": [1, 1, 1, 1], \"pose\": {\"roll\": 0, \"yaw\": 0, \"pitch\": 0}}";
  std::string text = "{\"faces\": [";
  for (int f = 0; f < faces; ++f) text += (f ? ", " : "") + face;
  return text + "]}";
}

class InputLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ocu_test::freshWorkDir(OCU_BINARY_DIR);
    ASSERT_TRUE(fs::exists(tool_)) << tool_ << " is not built";
    spit(path("none.json"), std::string("{\"faces\": []}"));
    small_ = flatJpeg(64, 64);
    ASSERT_FALSE(small_.empty()) << "the flat JPEG's coding is not the one assumed";
    spit(path("small.jpg"), small_);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  Measured ocumend(const std::vector<std::string>& args, rlim_t addressSpace = 0) const {
    return run(dir_, tool_, args, addressSpace);
  }
  // The program's own peak on a small photo: what every bound below is above.
  long baselineMb() const {
    const Measured m = ocumend({"-l", "none.json", "small.jpg", "base.jpg"});
    EXPECT_EQ(m.status, 0) << m.err;
    return m.peakMb;
  }

  std::string dir_;
  Bytes small_;
  std::string tool_ = std::string(OCU_BINARY_DIR) + "/bin/ocumend";
};

// Headroom over the baseline for an input that must cost next to nothing; the faults it guards
// against cost 10 to 40 times as much.
constexpr long kSmallMb = 48;

TEST_F(InputLimitsTest, PngHeaderClaimCostsOnlyTheRowsItsDataFills) {
  const long base = baselineMb();
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
    const Bytes png = claimingPng(interlaced);
    ASSERT_LT(png.size(), 1000u);
    spit(path("claim.png"), png);
    const Measured m = ocumend({"-l", "none.json", "claim.png", "out.png"});
    EXPECT_EQ(m.status, 1) << m.err;
    EXPECT_NE(m.err.find("claim.png: not a readable PNG file"), std::string::npos) << m.err;
    EXPECT_LT(m.peakMb, base + kSmallMb) << "baseline " << base << " MB";
    EXPECT_FALSE(fs::exists(path("out.png")));
  }
}

TEST_F(InputLimitsTest, ScansAreCountedBeforeDecodingAndTheLimitIsAnOption) {
  const Bytes many = manyScans(flatJpeg(4096, 4096));
  EXPECT_EQ(jpegCensus(many.data(), many.size()).scans, 190);
  EXPECT_EQ(jpegCensus(small_.data(), small_.size()).scans, 1);
  spit(path("many.jpg"), many);
  const long base = baselineMb();
  // Refused before its 50 MB of coefficients are held, or its 190 passes over them made.
  const Measured refused = ocumend({"-l", "none.json", "many.jpg", "out.jpg"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("many.jpg: JPEG of 190 scans exceeds the limit of 100 scans (--max-scans)"),
            std::string::npos)
      << refused.err;
  EXPECT_LT(refused.peakMb, base + kSmallMb);
  const struct {
    const char* limit;
    int status;
  } cases[] = {{"189", 1}, {"190", 0}};
  for (const auto& c : cases) {
    const Measured m = ocumend({"--max-scans", c.limit, "-l", "none.json", "many.jpg", "out.jpg"});
    EXPECT_EQ(m.status, c.status) << c.limit << ": " << m.err;
  }
  // The scans are the file's, not the decoder's view of them: the same file as a PNG output
  // (decoded again for it) within the raised limit.
  const Measured png = ocumend({"--max-scans", "190", "-l", "none.json", "many.jpg", "out.png"});
  EXPECT_EQ(png.status, 0) << png.err;
}

TEST_F(InputLimitsTest, DevicesAreRefusedAndFilesOverTheByteLimit) {
  const long base = baselineMb();
  fs::create_symlink("/dev/zero", path("zero.jpg"));
  // Each a little over 1000 bytes, the limit below (the shipped configuration is under it).
  const Bytes big = flatJpeg(256, 256);
  spit(path("big.jpg"), big);
  const std::string face = landmarks(1);
  spit(path("face.json"), face);
  std::string config = ocu_test::slurp(std::string(OCU_SOURCE_DIR) + "/config/default.json");
  ASSERT_LT(config.size(), 1000u);
  config.append(1001 - config.size(), ' ');
  spit(path("config.json"), config);
  auto over = [](const std::string& name, size_t size) {
    return name + ": file of " + std::to_string(size) +
           " bytes exceeds the limit of 1000 bytes (--max-input-bytes)";
  };
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-l", "none.json", "zero.jpg", "out.jpg"}, "zero.jpg: not a regular file"},
      {{"-l", "/dev/zero", "small.jpg", "out.jpg"}, "/dev/zero: not a regular file"},
      // The configuration, read by the library and, at the end, by the report.
      {{"-c", "/dev/zero", "--report", "rep", "-l", "none.json", "small.jpg", "out.jpg"},
       "/dev/zero: not a regular file (the configuration file)"},
      {{"--max-input-bytes", "1000", "-l", "none.json", "big.jpg", "out.jpg"}, over("big.jpg", big.size())},
      {{"--max-input-bytes", "1000", "-l", "face.json", "small.jpg", "out.jpg"},
       over("face.json", face.size())},
      {{"--max-input-bytes", "1000", "-c", "config.json", "-l", "none.json", "small.jpg", "out.jpg"},
       over("config.json", config.size()) + " (the configuration file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Measured m = ocumend(c.args);
    EXPECT_EQ(m.status, 1) << m.err;
    EXPECT_NE(m.err.find(c.message), std::string::npos) << m.err;
    EXPECT_LT(m.peakMb, base + kSmallMb);
    EXPECT_FALSE(fs::exists(path("out.jpg")));
  }
  // Within the limit, the same files are read.
  const Measured m = ocumend({"--max-input-bytes", "1001", "-c", "config.json", "-l", "none.json",
                              "small.jpg", "out.jpg"});
  EXPECT_EQ(m.status, 0) << m.err;
}

TEST_F(InputLimitsTest, AnEndlessPipeIsReadOnlyUpToTheByteLimit) {
  const long base = baselineMb();
  ASSERT_EQ(mkfifo(path("endless.json").c_str(), 0600), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open(path("endless.json").c_str(), O_WRONLY);
    const std::string spaces(1 << 16, ' ');
    while (fd >= 0 && write(fd, spaces.data(), spaces.size()) > 0) {
    }
    _exit(0);  // the reader closed: EPIPE
  }
  const Measured m =
      ocumend({"--max-input-bytes", "4000000", "-l", "endless.json", "small.jpg", "out.jpg"});
  int ignored = 0;
  kill(writer, SIGKILL);
  waitpid(writer, &ignored, 0);
  EXPECT_EQ(m.status, 1);
  EXPECT_NE(m.err.find("endless.json: input exceeds the limit of 4000000 bytes (--max-input-bytes)"),
            std::string::npos)
      << m.err;
  EXPECT_LT(m.peakMb, base + kSmallMb);
}

TEST_F(InputLimitsTest, LandmarkListsHaveLimitsWhileTheTextIsParsed) {
  std::string nested = "f.json: ";
  for (int i = 0; i < 32; ++i) nested += "[0]";
  nested += ": nested more than 32 levels deep";
  const struct {
    std::string text;
    InputLimits limits;
    const char* message;  // nullptr: read
  } cases[] = {
      {landmarks(1001), {}, "f.json: faces: the list exceeds the limit of 1000 faces (--max-faces)"},
      {landmarks(1000), {}, nullptr},
      {landmarks(3), {kMaxPixels, 100, int64_t{1} << 30, 2},
       "f.json: faces: the list exceeds the limit of 2 faces (--max-faces)"},
      {landmarks(2, 1001), {}, "f.json: faces[0].points: the list exceeds the limit of 1000 points per face"},
      {landmarks(1, 1000), {}, nullptr},
      {"{\"eyes\": [[1, 2], [3, 4], [5, 6, 1], [7, 8], [9, 9]]}", {kMaxPixels, 100, int64_t{1} << 30, 2},
       "f.json: eyes: the list exceeds the limit of 4 eyes (twice --max-faces)"},
      // What the reader does not read is not kept, whatever it holds.
      {"{\"junk\": " + landmarks(1500) + ", \"faces\": []}", {}, nullptr},
      {std::string(40, '[') + std::string(40, ']'), {}, nested.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message ? c.message : c.text.substr(0, 40));
    LandmarksFile file;
    std::string error;
    const bool ok = parseLandmarksFile(c.text.data(), c.text.size(), "f.json", file, error, c.limits);
    EXPECT_EQ(ok, c.message == nullptr) << error;
    if (c.message) {
      EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
  }
}

TEST_F(InputLimitsTest, AHugeLandmarksFileCostsOnlyItsBytesAndTheFacesKept) {
  // A painted portrait's face 5,000 times: 10 MB of text, whose whole tree would take 150 MB;
  // the limit stops the parse at the 1,001st face.
  const std::string sample = std::string(OCU_BINARY_DIR) + "/bin/ocumend-sample";
  ASSERT_EQ(run(dir_, sample, {"s.png", "s.json", "--size", "320x240"}).status, 0);
  const std::string one = ocu_test::slurp(path("s.json"));
  const size_t from = one.find('[', one.find("\"faces\"")), to = one.rfind(']');
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
  const std::string face = one.substr(from + 1, to - from - 1);
  std::string text = "{\"faces\": [" + face;
  for (int i = 1; i < 5000; ++i) text += "," + face;
  spit(path("many.json"), text + "]}");
  const long base = baselineMb();
  const Measured m = ocumend({"-l", "many.json", "s.png", "out.png"});
  EXPECT_EQ(m.status, 1);
  EXPECT_NE(m.err.find("many.json: faces: the list exceeds the limit of 1000 faces (--max-faces)"),
            std::string::npos)
      << m.err;
  EXPECT_LT(m.peakMb, base + long(text.size() >> 20) + kSmallMb);
  const Measured raised = ocumend({"--max-faces", "5000", "-l", "many.json", "s.png", "out.png"});
  EXPECT_EQ(raised.status, 0) << raised.err;
}

TEST_F(InputLimitsTest, PixelLimitIsAnOption) {
  const struct {
    const char* limit;
    int status;
  } cases[] = {{"4095", 1}, {"4096", 0}};
  for (const auto& c : cases) {
    const Measured m = ocumend({"--max-pixels", c.limit, "-l", "none.json", "small.jpg", "out.jpg"});
    EXPECT_EQ(m.status, c.status) << m.err;
    if (c.status) {
      EXPECT_NE(m.err.find("small.jpg: 64x64 photo exceeds the limit of 4095 pixels (--max-pixels)"),
                std::string::npos)
          << m.err;
    }
  }
  for (const char* bad : {"0", "268435457", "12x", "-5"}) {
    const Measured m = ocumend({"--max-pixels", bad, "-l", "none.json", "small.jpg", "out.jpg"});
    EXPECT_EQ(m.status, 2) << bad;
    EXPECT_NE(m.err.find("--max-pixels: expected a whole number from 1 to 268435456"), std::string::npos)
        << m.err;
  }
}

TEST_F(InputLimitsTest, OutOfMemoryFailsThePhotoAndTheBatchGoesOn) {
#ifdef OCU_LIMITS_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no address-space limit "
                  "can be set under it";
#else
  // A valid 16384x16384 photo of 4 MB, between two small ones, under 1 GiB of address space.
  const std::string in = path("in"), out = path("out");  // given to the tool as in and out
  fs::create_directories(in);
  const Bytes big = flatJpeg(16384, 16384);
  ASSERT_GT(big.size(), 4000000u);
  spit(in + "/b_big.jpg", big);
  spit(in + "/a.jpg", small_);
  spit(in + "/c.jpg", small_);
  for (const char* name : {"a", "b_big", "c"}) spit(in + "/" + name + ".landmarks.json", std::string("{\"faces\": []}"));
  const rlim_t kGiB = rlim_t{1} << 30;
  const Measured m = ocumend({"--batch", "in", "out"}, kGiB);
  EXPECT_EQ(m.status, 1) << m.err;
  EXPECT_NE(m.err.find("b_big.jpg: failed: in/b_big.jpg: not enough memory for 16384x16384"),
            std::string::npos)
      << m.err;
  EXPECT_NE(m.out.find("batch summary: files 3, faces 0, eyes treated 0, failures 1"), std::string::npos)
      << m.out;
  EXPECT_TRUE(fs::exists(out + "/a.jpg"));
  EXPECT_TRUE(fs::exists(out + "/c.jpg"));
  EXPECT_FALSE(fs::exists(out + "/b_big.jpg"));

  const Measured one = ocumend({"-l", "none.json", "in/b_big.jpg", "big_out.jpg"}, kGiB);
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.err.find("in/b_big.jpg: not enough memory for 16384x16384"), std::string::npos) << one.err;
#endif
}

}  // namespace

#else
TEST(InputLimitsTest, NeedsTheTools) { GTEST_SKIP() << "built without the host tools"; }
#endif
