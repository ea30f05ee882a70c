/*
 * Works out which file a path really names, and finds uses of paths that would damage one another.
 * identifyPath() walks a path part by part and follows the links itself, so that a path whose end
 * does not exist yet still gets a comparable name; stat() then adds device and inode. sameFile(),
 * isInside() and firstPathClash() work on those results, by device and inode where the file exists
 * and otherwise by name. followLinks() is separate: it follows only the link at the end of a path
 * and keeps the directories before it as written.
 */
#include "common/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace ocu_tools {
namespace {

// As many links as the kernel follows in one path (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// Empty parts are dropped: "/a//b/" gives "a" and "b", and "/" gives nothing. "." and ".." are
// kept for the caller to handle.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) out.push_back(path.substr(at, end - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? std::string("/") : out;
}

// A test of the text alone, so the path must be absolute. The slash in "/proc/" keeps a name such
// as "/process" out.
bool underProc(const std::string& absolute) {
  return absolute == "/proc" || absolute.compare(0, 6, "/proc/") == 0;
}

// On failure errno tells the reason, and the callers print it.
bool readLink(const std::string& path, std::string& target) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    // readlink() cuts a long target without saying so. A result that fills the buffer may be cut,
    // so a target of exactly 256 bytes is read again into 512.
    if (static_cast<size_t>(n) < buf.size()) {
      target.assign(buf.data(), static_cast<size_t>(n));
      return true;
    }
    if (buf.size() > 16 * PATH_MAX) {
      // readlink() itself succeeded here, so errno is set by hand for the caller's message.
      errno = ENAMETOOLONG;
      return false;
    }
    buf.resize(buf.size() * 2);
  }
}

PathType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return PathType::kRegular;
  if (S_ISDIR(mode)) return PathType::kDirectory;
  if (S_ISCHR(mode)) return PathType::kCharDevice;
  if (S_ISBLK(mode)) return PathType::kBlockDevice;
  if (S_ISFIFO(mode)) return PathType::kFifo;
  if (S_ISSOCK(mode)) return PathType::kSocket;
  return PathType::kOther;
}

// The parents of an absolute path, nearest first, up to "/".
std::vector<std::string> parentsOf(const std::string& absolute) {
  // The path must be absolute: without a slash, p would never get shorter. "/a/b" gives "/a" and
  // "/"; "/" has no parents.
  std::vector<std::string> out;
  std::string p = absolute;
  while (p.size() > 1) {
    const size_t slash = p.find_last_of('/');
    p = slash == 0 ? std::string("/") : p.substr(0, slash);
    out.push_back(p);
  }
  return out;
}

struct DevIno {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// Remembers stat() results by path, failures included, so that comparing many paths asks only once
// about each shared parent. Returned references stay valid as the map grows.
class ParentStats {
 public:
  const DevIno& of(const std::string& path) {
    auto it = cache_.find(path);
    if (it != cache_.end()) return it->second;
    DevIno d;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) d = {true, st.st_dev, st.st_ino};
    return cache_.emplace(path, d).first->second;
  }

 private:
  std::unordered_map<std::string, DevIno> cache_;
};

// A path is not inside itself; that case belongs to the same-file test. Names are compared first,
// which also works for a tree that does not exist yet.
bool inside(const PathIdentity& inner, const PathIdentity& tree, ParentStats& stats) {
  if (inner.resolved == tree.resolved) return false;
  // The root needs its own case, since the prefix below would become "//" and match nothing.
  if (tree.resolved == "/") return true;
  // The added slash keeps "/a/bc" from counting as inside "/a/b".
  if (inner.resolved.compare(0, tree.resolved.size() + 1, tree.resolved + "/") == 0) return true;
  if (!tree.exists || tree.type != PathType::kDirectory) return false;
  // The same directory reached by another way than links (a bind mount).
  for (const std::string& p : parentsOf(inner.resolved)) {
    const DevIno& d = stats.of(p);
    if (d.exists && d.device == tree.device && d.inode == tree.inode) return true;
  }
  return false;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Expects at least one of the two uses to write or fill, as firstPathClash() ensures. A fill is
// reported first, then two writers, which leaves one writer and one reader for the end.
std::string sameMessage(const PathUse& a, const PathUse& b) {
  const bool fill = a.access == PathAccess::kFill || b.access == PathAccess::kFill;
  const bool aWrites = a.access != PathAccess::kRead, bWrites = b.access != PathAccess::kRead;
  const bool samePath = a.path == b.path;
  if (fill) {
    const PathUse& f = a.access == PathAccess::kFill ? a : b;
    return (samePath ? a.role + " and " + b.role + " name the same path: " + a.path
                     : a.role + " " + quoted(a.path) + " and " + b.role + " " + quoted(b.path) +
                           " name the same path") +
           "; " + f.role + " needs a directory of its own";
  }
  if (aWrites && bWrites)
    return samePath ? a.role + " and " + b.role + " would write the same file: " + a.path
                    : a.role + " " + quoted(a.path) + " and " + b.role + " " + quoted(b.path) +
                          " would write the same file";
  const PathUse& w = aWrites ? a : b;
  const PathUse& r = aWrites ? b : a;
  return samePath ? w.role + " would overwrite " + r.role + ": both name " + w.path
                  : w.role + " " + quoted(w.path) + " would overwrite " + r.role + " " +
                        quoted(r.path) + " (the same file)";
}

std::string insideMessage(const PathUse& inner, const PathUse& tree) {
  return inner.role + " " + quoted(inner.path) + " is inside " + tree.role + " " +
         quoted(tree.path) + ", which " + tree.role +
         " fills with files of its own; give it a directory of its own";
}

}  // namespace

const char* pathTypeName(PathType type) {
  switch (type) {
    case PathType::kMissing: return "nothing";
    case PathType::kRegular: return "a file";
    case PathType::kDirectory: return "a directory";
    case PathType::kCharDevice: return "a character device";
    case PathType::kBlockDevice: return "a block device";
    case PathType::kFifo: return "a FIFO";
    case PathType::kSocket: return "a socket";
    case PathType::kOther: break;
  }
  return "not a regular file";
}

PathIdentity identifyPath(const std::string& path) {
  PathIdentity id;
  id.given = path;
  std::vector<std::string> done;
  std::deque<std::string> todo;
  auto prepend = [&](const std::string& p) {
    const std::vector<std::string> parts = components(p);
    todo.insert(todo.begin(), parts.begin(), parts.end());
  };
  if (path.empty() || path[0] != '/') {
    std::vector<char> cwd(PATH_MAX + 1);
    if (!::getcwd(cwd.data(), cwd.size())) {
      id.error = std::string("cannot tell the current directory: ") + std::strerror(errno);
    } else {
      done = components(cwd.data());
    }
  }
  prepend(path);
  bool missing = false;
  int links = 0;
  while (!todo.empty() && id.error.empty()) {
    const std::string c = todo.front();
    todo.pop_front();
    if (c == ".") continue;
    // Every part before this one has its links followed already: ".." goes up from the
    // directory the path has reached, as in the kernel.
    if (c == "..") {
      // At the root ".." stays at the root.
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(c);
    if (missing) continue;
    const std::string p = joined(done);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      missing = true;  // the rest is yet to be made: appended as written
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    std::string target;
    // Counted over the whole path, so links that point at each other end the walk at the 41st.
    if (++links > kMaxLinks) {
      id.error = "too many levels of symbolic links";
    } else if (!readLink(p, target)) {
      id.error = p + ": cannot read the symbolic link: " + std::strerror(errno);
    } else {
      // /dev/stdout typically leads through such a link. Its target may be no path at all, such as
      // "pipe:[123]", so the flag is what tells callers, not the resolved name.
      if (underProc(p)) id.throughProc = true;
      // The link's own name goes, so that a relative target starts from the directory holding the
      // link; an absolute one starts again from the root.
      done.pop_back();
      if (!target.empty() && target[0] == '/') done.clear();
      prepend(target);
    }
  }
  // After an error this holds only the parts reached so far, which is why sameFile() then compares
  // the paths as given.
  id.resolved = joined(done);
  struct stat st;
  // stat() follows links, so a link to a missing file leaves `exists` false while `resolved` names
  // the file it points to.
  if (::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.type = typeOf(st.st_mode);
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.links = st.st_nlink;
  }
  return id;
}

// Two hard links to one file count as the same file. An existing path never equals a missing one.
bool sameFile(const PathIdentity& a, const PathIdentity& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.device == b.device && a.inode == b.inode;
  // A path that could not be resolved is known only as written.
  if (!a.error.empty() || !b.error.empty()) return a.given == b.given;
  return a.resolved == b.resolved;
}

bool isInside(const PathIdentity& inner, const PathIdentity& tree) {
  ParentStats stats;
  return inside(inner, tree, stats);
}

// An empty result means no objection, also for a path that does not exist yet. The /proc test
// comes before the type test because a standard stream redirected to a regular file would pass the
// latter.
std::string fileOutputRefusal(const std::string& role, const PathIdentity& id) {
  const std::string named = role + " " + quoted(id.given);
  if (!id.error.empty()) return named + ": " + id.error;
  // Standard streams as outputs ("-") are a later option; until then a stream reached through
  // /dev/stdout or /dev/fd is refused like any other file that is not a file.
  if (id.throughProc)
    return named + " is an open file of a process (a standard stream), not a file that can be "
                   "replaced";
  if (id.exists && id.type != PathType::kRegular)
    return named + " is " + pathTypeName(id.type) + ", not a file that can be replaced";
  return std::string();
}

bool followLinks(const std::string& path, std::string& target, std::string& error) {
  target = path;
  for (int links = 0;; ++links) {
    struct stat st;
    // A missing path ends the search with success, so a dangling link yields the place where its
    // file would be made.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (links >= kMaxLinks) {
      error = path + ": too many levels of symbolic links";
      return false;
    }
    if (underProc(target)) {
      error = path + ": an open file of a process (a standard stream), not a file that can be "
                     "replaced";
      return false;
    }
    std::string link;
    if (!readLink(target, link)) {
      error = path + ": cannot read the symbolic link " + target + ": " + std::strerror(errno);
      return false;
    }
    if (link.empty() || link[0] == '/') {
      target = link;
    } else {
      // A relative link counts from the directory that holds it: "out/l" pointing to "f" becomes
      // "out/f", and a bare "l" becomes "f".
      const size_t slash = target.find_last_of('/');
      target = slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
  }
}

// ids[i] must belong to uses[i]. Same-file clashes are looked for among all uses before any
// nesting; in a nesting clash the inner use comes first and the filled directory second.
std::optional<PathClash> firstPathClash(
    const std::vector<PathUse>& uses, const std::vector<PathIdentity>& ids,
    const std::vector<std::pair<std::string, std::string>>& mayBeSame) {
  // Roles match in either order. The exemption covers only the same-file test, not nesting.
  auto allowed = [&](size_t i, size_t j) {
    for (const auto& p : mayBeSame)
      if ((uses[i].role == p.first && uses[j].role == p.second) ||
          (uses[i].role == p.second && uses[j].role == p.first))
        return true;
    return false;
  };
  std::unordered_map<std::string, std::vector<size_t>> byFile;
  for (size_t j = 0; j < uses.size(); ++j) {
    const PathIdentity& id = ids[j];
    // The same test as sameFile(), as a key.
    const std::string key =
        id.exists ? "i" + std::to_string(id.device) + ":" + std::to_string(id.inode)
                  : (id.error.empty() ? "p" + id.resolved : "g" + id.given);
    std::vector<size_t>& earlier = byFile[key];
    for (size_t i : earlier)
      if ((uses[i].access != PathAccess::kRead || uses[j].access != PathAccess::kRead) &&
          !allowed(i, j))
        return PathClash{i, j, false, sameMessage(uses[i], uses[j])};
    // Reads are recorded too, since a later write may hit them: with read, read, write on one
    // file, the first two pass and the clash is between the first and the third.
    earlier.push_back(j);
  }
  ParentStats stats;
  for (size_t t = 0; t < uses.size(); ++t) {
    // Any use inside a filled directory clashes, even one that only reads.
    if (uses[t].access != PathAccess::kFill) continue;
    for (size_t j = 0; j < uses.size(); ++j)
      if (j != t && inside(ids[j], ids[t], stats))
        return PathClash{j, t, true, insideMessage(uses[j], uses[t])};
  }
  return std::nullopt;
}

std::optional<PathClash> firstPathClash(
    const std::vector<PathUse>& uses,
    const std::vector<std::pair<std::string, std::string>>& mayBeSame) {
  std::vector<PathIdentity> ids;
  ids.reserve(uses.size());
  for (const PathUse& u : uses) ids.push_back(identifyPath(u.path));
  return firstPathClash(uses, ids, mayBeSame);
}

}  // namespace ocu_tools
