// Which file a path names, for the host tools' check that no argument destroys a file it was not
// asked to write: every path a command reads or writes is listed with its role, and two roles
// clash when they name one file and one of them writes it, or when a path lies inside a
// directory tree that the tool fills (a report, the library's dumps).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ocu_tools {

enum class PathType {
  kMissing,
  kRegular,
  kDirectory,
  kCharDevice,
  kBlockDevice,
  kFifo,
  kSocket,
  kOther,
};

// "a directory", "a character device", ...; "a file" for a regular one, "nothing" when missing.
const char* pathTypeName(PathType type);

struct PathIdentity {
  std::string given;
  // Absolute, with every symbolic link and every . and .. followed as the kernel follows them;
  // the part that does not exist yet is appended as written (lexically normalised).
  std::string resolved;
  bool exists = false;  // stat() of the path succeeds (links followed)
  PathType type = PathType::kMissing;
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  // A link under /proc was followed (/dev/stdout, /dev/fd/N, /proc/self/fd/N): the path names an
  // open file of a process, a stream rather than a file the tool could replace.
  bool throughProc = false;
  // Set when the path cannot be resolved (a loop of links, a link that cannot be read).
  std::string error;
};

PathIdentity identifyPath(const std::string& path);

// Whether two paths name one file: the same device and inode when both exist, the same resolved
// path when neither does (a file the run is yet to make).
bool sameFile(const PathIdentity& a, const PathIdentity& b);

// Whether `inner` lies strictly inside the directory `tree` (by resolved path, or by the device
// and inode of one of inner's existing parents).
bool isInside(const PathIdentity& inner, const PathIdentity& tree);

// Why `path` cannot be a file output (a directory, a device, a FIFO, a socket, a process's open
// file), or empty when it can: it is missing or a regular file. `role` names it in the message.
std::string fileOutputRefusal(const std::string& role, const PathIdentity& path);

// Where a write to `path` lands: `path` itself, or the end of its chain of symbolic links (the
// link stays a link and the file behind it is replaced). False with `error` set for a loop of
// links, or a link into /proc (a process's open file).
bool followLinks(const std::string& path, std::string& target, std::string& error);

enum class PathAccess {
  kRead,   // a file or directory the command reads
  kWrite,  // a file the command writes, or a directory it writes files into (each listed too)
  kFill,   // a directory whose whole tree the command fills with names of its own choosing
};

struct PathUse {
  std::string role;  // as the command line names it: "INPUT", "--compare", "OUT_DIR/NAME"
  std::string path;
  PathAccess access = PathAccess::kRead;
};

struct PathClash {
  size_t first = 0, second = 0;  // indices into the uses
  bool inside = false;           // uses[first] lies inside the tree of uses[second]
  std::string message;           // names both roles and the path
};

// The first clash among `uses`: two of them naming one file where one writes it (in the order
// of the uses, the later of the two deciding), then a use inside a directory that another
// fills. Pairs of roles in `mayBeSame` may name one file (INPUT and OUTPUT with --in-place).
std::optional<PathClash> firstPathClash(
    const std::vector<PathUse>& uses,
    const std::vector<std::pair<std::string, std::string>>& mayBeSame = {});

// The same, on identities already taken (one per use, in order).
std::optional<PathClash> firstPathClash(
    const std::vector<PathUse>& uses, const std::vector<PathIdentity>& ids,
    const std::vector<std::pair<std::string, std::string>>& mayBeSame = {});

}  // namespace ocu_tools
