// Helpers shared by the fuzzers: quiet standard output, a private scratch directory, planes that
// end exactly where their record says, and a failure report that libFuzzer records as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

namespace ocu_fuzz {

// The library and the kernels print every message to standard output as well; a fuzzer makes
// millions of calls, so standard output goes to /dev/null unless OCU_FUZZ_VERBOSE is set.
void quietStdout();

// A directory of this process under $TMPDIR (or /tmp), created on first use and removed with
// everything in it when the process ends.
const std::string& scratchDir();
// Removes every file below `dir`, keeping `dir` itself.
void clearDir(const std::string& dir);
// Writes `size` bytes to `path`; false when the file cannot be written.
bool writeFile(const std::string& path, const void* data, size_t size);

// Reports a broken property (where, which condition, and the details) and aborts, so that
// libFuzzer keeps the input as a crash.
[[noreturn]] void failAt(const char* file, int line, const char* condition, const char* format,
                         ...) __attribute__((format(printf, 4, 5)));

#define OCU_FUZZ_REQUIRE(cond, ...)                                               \
  do {                                                                            \
    if (!(cond)) ::ocu_fuzz::failAt(__FILE__, __LINE__, #cond, __VA_ARGS__);       \
  } while (0)

// One heap block of exactly `size` bytes (none for size 0), so that the sanitizer reports the
// first byte read or written past a plane's end.
class Plane {
 public:
  Plane() = default;
  explicit Plane(size_t size) : bytes_(size) {}
  uint8_t* data() { return bytes_.empty() ? nullptr : bytes_.data(); }
  const uint8_t* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Floats that break arithmetic: NaN, infinities, the extremes, a subnormal, zero of both signs,
// and a few ordinary values; or any bit pattern.
float interestingFloat(FuzzedDataProvider& in);
// Integers at and around the int32 extremes, zero and small values; or any value.
int32_t interestingInt(FuzzedDataProvider& in);

}  // namespace ocu_fuzz
