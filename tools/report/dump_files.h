// The library's dump files as the tool checks them after a run. The library writes its dumps
// itself and goes on when a write fails: a BMP dump's writes are not checked at all, and a raw
// dump that could not be written only leaves a line in its log. So the tool looks at what is on
// disk: each dump's size against the size its kind must have, and the log's failed-write lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ocu_report {

// What a dump directory held before a run, so that files of earlier runs are not taken for
// this run's.
struct DumpStamp {
  uint64_t size = 0, inode = 0;
  int64_t mtimeNs = 0, ctimeNs = 0;
  bool operator==(const DumpStamp& o) const {
    return size == o.size && inode == o.inode && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
  }
};
using DumpSnapshot = std::map<std::string, DumpStamp>;

// The dump files of dir (names of the library's pattern) and their stamps; empty when dir does
// not exist.
DumpSnapshot snapshotDumps(const std::string& dir);

// Whether the dump file `name` of `size` bytes, at `path`, was written completely. A raw
// NV21/NV12 frame of WxH holds W*H luma bytes and H/2 rows of W chroma bytes (W*H*3/2 when H is
// even; for an odd H, a frame whose rows have no padding is written as one W*H*3/2 block). A BMP
// file states its size in its header, which must agree with its width, height and depth. When
// not whole, `why` says how it falls short.
bool dumpIsWhole(const std::string& path, const std::string& name, uint64_t size,
                 std::string& why);

struct DumpCheck {
  std::vector<std::string> written;  // this run's dumps, whole
  std::vector<std::string> cut;      // this run's dumps not written completely (removed)
  size_t older = 0;                  // dumps of earlier runs, left alone and not checked
  int failedWrites = 0;              // the library's log lines of a dump it failed to write
  std::string error;                 // empty when every dump of the run is whole
};

// Checks the dumps of dir that the run made or rewrote, removes those cut short, and counts
// failedWrites (the run record's lines of dumps the library could not write at all).
DumpCheck checkDumps(const std::string& dir, const DumpSnapshot& before, int failedWrites);

}  // namespace ocu_report
