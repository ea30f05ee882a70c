/*
 * Gives the fuzz targets their process plumbing and their biased value pickers. One heap string
 * holds the scratch path: the first request creates the directory and registers its removal at
 * exit, and later requests return the same string. The pickers spend one byte to choose between a
 * table of edge values, a narrow range and a raw 32-bit pattern, so a short input still reaches
 * the extremes. A broken property is printed and ends in an abort.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

namespace ocu_fuzz {

void quietStdout() {
  if (std::getenv("OCU_FUZZ_VERBOSE") != nullptr) return;
  // Text still buffered is flushed first, so it reaches the old destination instead of /dev/null.
  std::fflush(stdout);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0) return;
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
}

namespace {

std::string* gScratch = nullptr;

void removeScratch() {
  if (gScratch == nullptr) return;
  std::error_code ec;
  std::filesystem::remove_all(*gScratch, ec);
}

}  // namespace

const std::string& scratchDir() {
  if (gScratch == nullptr) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/ocumend-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    // mkdtemp overwrites the trailing X's in place, so it needs a writable, NUL-terminated copy.
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
      std::fprintf(stderr, "cannot create a scratch directory from %s\n", pattern.c_str());
      std::abort();
    }
    gScratch = new std::string(buf.data());
    std::atexit(removeScratch);
  }
  return *gScratch;
}

void clearDir(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    std::filesystem::remove_all(entry.path(), ec);
}

bool writeFile(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // fclose comes first so that the file is closed even after a short write; an error in flushing
  // buffered bytes also shows up here.
  return std::fclose(f) == 0 && ok;
}

void failAt(const char* file, int line, const char* condition, const char* format, ...) {
  std::fprintf(stderr, "\n==== property broken at %s:%d: %s\n     ", file, line, condition);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  std::abort();
}

float interestingFloat(FuzzedDataProvider& in) {
  static const float kValues[] = {
      0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 30.0f, -30.0f, 90.0f, 1e-6f, 1e6f, 1e30f, -1e30f,
      FLT_MAX, -FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(),
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN(), 2147483648.0f, -2147483904.0f};
  constexpr size_t kCount = sizeof kValues / sizeof kValues[0];
  const uint8_t pick = in.ConsumeIntegral<uint8_t>();
  // Picks 0 to 21 index the table, 22 to 159 give a value in [-2, 2], and 160 to 255 reinterpret
  // 32 input bits.
  if (pick < kCount) return kValues[pick];
  if (pick < 160) return in.ConsumeFloatingPointInRange<float>(-2.0f, 2.0f);
  const uint32_t bits = in.ConsumeIntegral<uint32_t>();
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

int32_t interestingInt(FuzzedDataProvider& in) {
  static const int32_t kValues[] = {0, 1, -1, 2, 7, 8, 16, 255, 256, 32760, 32761, 65536,
                                    INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MIN + 1,
                                    INT32_MAX / 2, INT32_MIN / 2};
  constexpr size_t kCount = sizeof kValues / sizeof kValues[0];
  const uint8_t pick = in.ConsumeIntegral<uint8_t>();
  // Picks 0 to 17 index the table, 18 to 199 give -64 to 1024, and the rest any int32.
  if (pick < kCount) return kValues[pick];
  if (pick < 200) return in.ConsumeIntegralInRange<int32_t>(-64, 1024);
  return in.ConsumeIntegral<int32_t>();
}

}  // namespace ocu_fuzz
