#include "common/input_limits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ocu_tools {
namespace {

std::string bytesOverLimit(const std::string& path, const std::string& what, int64_t maxBytes) {
  return path + ": " + what + " exceeds the limit of " + std::to_string(maxBytes) +
         " bytes (--max-input-bytes)";
}

// Whether a file of this kind is read at all: regular files and pipes; a device such as
// /dev/zero or a terminal is refused before it is opened.
bool readableKind(const std::string& path, const struct stat& st, std::string& error) {
  if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) return true;
  error = path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file");
  return false;
}

// Opens `path` for reading if it is a regular file or a pipe; its size in `size` (-1 for a pipe).
int openInput(const std::string& path, int64_t& size, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = path + ": cannot open: " + std::strerror(errno);
    return -1;
  }
  if (!readableKind(path, st, error)) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": cannot open: " + std::strerror(errno);
    return -1;
  }
  // What was opened, should the name have been replaced in between.
  if (::fstat(fd, &st) != 0 || !readableKind(path, st, error)) {
    if (error.empty()) error = path + ": cannot open: " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  return fd;
}

}  // namespace

bool readInputFile(const std::string& path, int64_t maxBytes, std::vector<uint8_t>& data,
                   std::string& error) {
  data.clear();
  int64_t size = -1;
  const int fd = openInput(path, size, error);
  if (fd < 0) return false;
  if (size > maxBytes) {
    ::close(fd);
    error = bytesOverLimit(path, "file of " + std::to_string(size) + " bytes", maxBytes);
    return false;
  }
  // A regular file is read into a buffer of its size (one byte more tells that it grew); a pipe
  // into one that doubles, but never past the limit.
  const size_t cap = static_cast<size_t>(maxBytes) + 1;
  size_t want = size >= 0 ? static_cast<size_t>(size) + 1 : std::min<size_t>(cap, size_t{1} << 16);
  data.resize(want);
  size_t have = 0;
  bool failed = false;
  while (true) {
    if (have == data.size()) {
      if (data.size() >= cap) break;
      data.resize(std::min(cap, data.size() * 2));
    }
    const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      error = path + ": read error: " + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!failed && have > static_cast<size_t>(maxBytes)) {
    failed = true;
    error = bytesOverLimit(path, size >= 0 ? "file" : "input", maxBytes);
  }
  if (failed) {
    std::vector<uint8_t>().swap(data);
    return false;
  }
  data.resize(have);
  if (data.capacity() - have > (size_t{1} << 20)) data.shrink_to_fit();
  return true;
}

bool checkInputFile(const std::string& path, int64_t maxBytes, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file");
    return false;
  }
  if (st.st_size > maxBytes) {
    error = bytesOverLimit(path, "file of " + std::to_string(st.st_size) + " bytes", maxBytes);
    return false;
  }
  return true;
}

bool pixelsOverLimit(const std::string& path, int64_t w, int64_t h, const InputLimits& limits,
                     std::string& error) {
  const int64_t most = std::min(limits.maxPixels, kMaxPixels);
  if (w > kMaxSide || h > kMaxSide) {
    error = path + ": " + std::to_string(w) + "x" + std::to_string(h) +
            " photo exceeds the limit of " + std::to_string(kMaxSide) + " pixels on a side";
    return true;
  }
  if (w * h <= most) return false;
  error = path + ": " + std::to_string(w) + "x" + std::to_string(h) +
          " photo exceeds the limit of " + std::to_string(most) + " pixels (--max-pixels)";
  return true;
}

JpegCensus jpegCensus(const uint8_t* b, size_t n) {
  JpegCensus c;
  size_t i = 2;  // after SOI
  while (i + 1 < n) {
    if (b[i] != 0xFF) {  // scan data, or garbage that a decoder skips to the next marker
      ++i;
      continue;
    }
    const uint8_t m = b[i + 1];
    if (m == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {  // stuffed byte, RSTn, TEM
      i += 2;
      continue;
    }
    if (m == 0xD9) break;  // EOI
    if (i + 4 > n) break;
    const size_t len = static_cast<size_t>(b[i + 2]) << 8 | b[i + 3];
    if (m == 0xDA) {
      ++c.scans;
    } else if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
      ++c.markers;
    }
    // A length below 2 is bogus: the decoder goes on right after the length bytes.
    i += 2 + std::max<size_t>(len, 2);
  }
  return c;
}

bool jpegWithinLimits(const uint8_t* data, size_t size, const std::string& path,
                      const InputLimits& limits, std::string& error) {
  const JpegCensus c = jpegCensus(data, size);
  if (c.scans > limits.maxScans) {
    error = path + ": JPEG of " + std::to_string(c.scans) + " scans exceeds the limit of " +
            std::to_string(limits.maxScans) + " scans (--max-scans)";
    return false;
  }
  if (c.markers > kMaxJpegMarkers) {
    error = path + ": JPEG of " + std::to_string(c.markers) +
            " APPn and COM markers exceeds the limit of " + std::to_string(kMaxJpegMarkers) +
            " markers";
    return false;
  }
  return true;
}

std::string notEnoughMemory(const std::string& path, int64_t w, int64_t h) {
  if (w > 0 && h > 0)
    return path + ": not enough memory for " + std::to_string(w) + "x" + std::to_string(h);
  return path + ": not enough memory to read it";
}

}  // namespace ocu_tools
