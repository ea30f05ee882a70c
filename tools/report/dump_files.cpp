/*
 * Decides which dump files of a directory a run made or rewrote, tests each of those for
 * completeness and deletes the incomplete ones. snapshotDumps has to be called before the run and
 * its result handed to checkDumps afterwards, which takes a second snapshot and compares the
 * stamps. dumpIsWhole picks the test by kind: a size computed from the file name for NV21 and
 * NV12, the header for BMP, and mere non-emptiness for the rest.
 */
#include "report/dump_files.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/run_record.h"

namespace fs = std::filesystem;

namespace ocu_report {

using ocu_tools::DumpName;
using ocu_tools::parseDumpName;

namespace {

// lstat does not follow a symbolic link, so a link is refused like a directory and never enters a
// snapshot.
bool statOf(const std::string& path, DumpStamp& stamp) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  stamp.ctimeNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

uint32_t le32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift, so the top byte cannot run into a sign bit,
  // and the result does not depend on the host's byte order or on the alignment of p.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string ofBytes(uint64_t have, uint64_t want) {
  return std::to_string(have) + " of " + std::to_string(want) + " bytes";
}

// The first bytes of the file, as many as it has up to n.
size_t readHead(const std::string& path, uint8_t* out, size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  const size_t got = std::fread(out, 1, n, f);
  std::fclose(f);
  return got;
}

bool bmpIsWhole(const std::string& path, const DumpName& d, bool named, uint64_t size,
                std::string& why) {
  constexpr size_t kHeader = 54;  // file header and BITMAPINFOHEADER
  uint8_t h[kHeader] = {};
  const size_t got = readHead(path, h, kHeader);
  if (got < kHeader) {
    why = std::to_string(size) + " bytes, less than a BMP header";
    return false;
  }
  if (h[0] != 'B' || h[1] != 'M') {
    why = "no BMP signature";
    return false;
  }
  const uint64_t stated = le32(h + 2), offBits = le32(h + 10);
  const int64_t width = static_cast<int32_t>(le32(h + 18));
  // A negative height marks rows stored top down and counts by its magnitude. In 64 bits even the
  // lowest 32-bit value can be negated without overflow.
  const int64_t height = static_cast<int32_t>(le32(h + 22));
  const uint64_t bits = uint64_t{h[28]} | uint64_t{h[29]} << 8;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits make 120 bits, and (120 + 31) /
  // 32 * 4 gives 16 bytes. A negative width counts as 0.
  const uint64_t line = (bits * static_cast<uint64_t>(std::max<int64_t>(width, 0)) + 31) / 32 * 4;
  const uint64_t expected = offBits + line * static_cast<uint64_t>(height < 0 ? -height : height);
  if (stated != expected || (named && (width != d.width || std::llabs(height) != d.height))) {
    why = "its BMP header does not agree with itself or the file name";
    return false;
  }
  if (size != expected) {
    why = ofBytes(size, expected);
    return false;
  }
  return true;
}

bool startsWithBm(const std::string& path) {
  uint8_t h[2] = {};
  return readHead(path, h, 2) == 2 && h[0] == 'B' && h[1] == 'M';
}

// "; the file system is full" when it is: the usual reason of a cut dump.
std::string fullNote(const std::string& dir) {
  struct statvfs vfs;
  if (::statvfs(dir.c_str(), &vfs) == 0 && vfs.f_bavail == 0) return "; the file system is full";
  return std::string();
}

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

DumpSnapshot snapshotDumps(const std::string& dir) {
  DumpSnapshot snap;
  std::error_code ec;
  // An error while opening or advancing ends the loop through ec instead of an exception, and the
  // snapshot keeps what was read until then.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    DumpName d;
    DumpStamp stamp;
    if (parseDumpName(name, d) && statOf(it->path().string(), stamp)) snap[name] = stamp;
  }
  return snap;
}

bool dumpIsWhole(const std::string& path, const std::string& name, uint64_t size,
                 std::string& why) {
  DumpName d;
  const bool named = parseDumpName(name, d);
  const std::string ext = named ? lower(d.ext) : std::string();
  if (ext == "nv21" || ext == "nv12") {
    const uint64_t w = static_cast<uint64_t>(d.width), h = static_cast<uint64_t>(d.height);
    // The two sizes differ only for an odd height: 5x3 gives 15 + 5 * 1 = 20 by rows and 15 + 15 /
    // 2 = 22 in one block.
    const uint64_t byRows = w * h + w * (h / 2), inOne = w * h + w * h / 2;
    if (size == byRows || size == inOne) return true;
    why = ofBytes(size, byRows);
    return false;
  }
  // The library writes BMP files under other extensions too (a 16-bit grey image keeps its
  // format's name); a file of another kind that is not empty cannot be judged by its size.
  if (ext == "bmp" || startsWithBm(path)) return bmpIsWhole(path, d, named, size, why);
  if (size == 0) {
    why = "0 bytes";
    return false;
  }
  return true;
}

DumpCheck checkDumps(const std::string& dir, const DumpSnapshot& before, int failedWrites) {
  DumpCheck check;
  const std::string full = fullNote(dir);  // before cut dumps give their room back
  check.failedWrites = failedWrites;
  std::string firstWhy;
  for (const auto& [name, stamp] : snapshotDumps(dir)) {
    const auto old = before.find(name);
    // Size alone would miss a dump rewritten with the same dimensions; the inode and the times
    // tell it from one that an earlier run left.
    if (old != before.end() && old->second == stamp) {
      ++check.older;
      continue;
    }
    const std::string path = (fs::path(dir) / name).string();
    std::string why;
    if (dumpIsWhole(path, name, stamp.size, why)) {
      check.written.push_back(name);
      continue;
    }
    // Set before the push, so that firstWhy stays the reason of cut[0], the file the final message
    // names.
    if (check.cut.empty()) firstWhy = why;
    check.cut.push_back(name);
    // A cut dump is of no use and could be taken for a whole one later: it goes.
    if (std::remove(path.c_str()) != 0 && check.error.empty())
      check.error = path + ": dump cut short (" + why + "), and it cannot be removed: " +
                    std::strerror(errno);
  }
  const std::string logNote =
      check.failedWrites > 0
          ? "the library's log reports " +
                plural(static_cast<size_t>(check.failedWrites), "failed dump write",
                       "failed dump writes")
          : std::string();
  // A failed removal takes precedence, because the message built below says "removed".
  if (!check.error.empty()) return check;
  if (!check.cut.empty()) {
    check.error = (fs::path(dir) / check.cut[0]).string() + ": dump cut short (" + firstWhy + full +
                  "); removed";
    // With three cut dumps the message names the first and adds ", with 2 other cut dumps".
    if (check.cut.size() > 1)
      check.error += ", with " + plural(check.cut.size() - 1, "other cut dump", "other cut dumps");
    if (!logNote.empty()) check.error += "; " + logNote;
  } else if (!logNote.empty()) {
    check.error = dir + ": " + logNote + full;
  }
  return check;
}

}  // namespace ocu_report
