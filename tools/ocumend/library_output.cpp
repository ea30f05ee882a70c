/*
 * Diverts descriptor 1 into a temporary file while the library runs, then restores it and passes a
 * filtered copy of the log to standard error. The library may run at a more talkative level than
 * the user chose, so linesShownAt drops the extra lines. saved_ doubles as the "catching" flag for
 * stop() and the destructor.
 */
#include "ocumend/library_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ocu_tools {

namespace {

constexpr int kTableLevel = 4;  // the library prints its diagnosis table at this level or lower

// The highest debug level at which the library prints a line of this level word; -1 for a word
// it does not write.
int highestLevelOf(const std::string& word) {
  if (word == "verbo") return 2;
  if (word == "debug") return 3;
  if (word == "info") return 4;
  if (word == "error") return 6;
  return -1;
}

bool shown(const std::string& line, int userLevel) {
  static const char kTag[] = "[Ocumend] [";
  const size_t tag = line.find(kTag);
  if (tag == std::string::npos) return true;
  // sizeof counts the terminating zero, hence the - 1. For "[Ocumend] [info] x" begin is 11, end
  // is 15 and the word is "info", hidden at user level 5 or above.
  const size_t begin = tag + sizeof kTag - 1;
  const size_t end = line.find(']', begin);
  if (end == std::string::npos) return true;
  const int highest = highestLevelOf(line.substr(begin, end - begin));
  return highest < 0 || userLevel <= highest;
}

}  // namespace

int libraryDebugLevel(int userLevel) { return std::min(userLevel, kTableLevel); }

std::string linesShownAt(const std::string& text, int userLevel) {
  // Up to this level the library ran at the user's own level, so there is nothing to drop.
  if (userLevel <= kTableLevel) return text;
  std::string out;
  for (size_t b = 0; b < text.size();) {
    size_t e = text.find('\n', b);
    e = e == std::string::npos ? text.size() : e + 1;
    const std::string line = text.substr(b, e - b);
    if (shown(line, userLevel)) out += line;
    b = e;
  }
  return out;
}

LibraryOutput::~LibraryOutput() {
  if (saved_ >= 0) (void)stop();
}

bool LibraryOutput::start(std::string& error) {
  // Text the tool has buffered must leave now, or it would end up in the caught log.
  std::fflush(stdout);
  std::FILE* file = std::tmpfile();
  if (!file) {
    error = std::string("cannot create a temporary file for the library's log: ") +
            std::strerror(errno);
    return false;
  }
  // The duplicate keeps the temporary file open after fclose.
  caught_ = ::dup(fileno(file));
  std::fclose(file);
  saved_ = caught_ < 0 ? -1 : ::dup(STDOUT_FILENO);
  if (saved_ < 0 || ::dup2(caught_, STDOUT_FILENO) < 0) {
    error = std::string("cannot redirect standard output: ") + std::strerror(errno);
    if (caught_ >= 0) ::close(caught_);
    if (saved_ >= 0) ::close(saved_);
    caught_ = saved_ = -1;
    return false;
  }
  return true;
}

std::string LibraryOutput::stop() {
  if (saved_ < 0) return std::string();
  // Pushes out what the library left in stdio's buffer while descriptor 1 still leads to the file.
  std::fflush(stdout);
  (void)::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
  saved_ = -1;
  std::string text;
  // Duplicated descriptors share one offset, which the writes left at the end.
  if (::lseek(caught_, 0, SEEK_SET) == 0) {
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(caught_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(caught_);
  caught_ = -1;
  const std::string shownText = linesShownAt(text, userLevel_);
  std::fwrite(shownText.data(), 1, shownText.size(), stderr);
  std::fflush(stderr);
  return text;
}

}  // namespace ocu_tools
