/*
 * Writes a byte block to a file through C stdio, counting a short write or a failed close, which
 * flushes buffered bytes, as failure.
 */
#include <cstdio>

#include "qal/qal_utils.h"

namespace qal {

int FileOps::write(const std::string& path, const void* data, long length, bool append) {
  if (length < 0 || (length > 0 && data == nullptr)) return -1;
  FILE* f = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (f == nullptr) return -1;
  size_t n = length > 0 ? std::fwrite(data, 1, static_cast<size_t>(length), f) : 0;
  int closed = std::fclose(f);
  return (n == static_cast<size_t>(length) && closed == 0) ? 0 : -1;
}

}  // namespace qal
