#include "base/scoped_trace.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/ocumend_log.h"

namespace ocu {

namespace {
const char* gMarkerPaths[2] = {ScopedTrace::kTraceMarkerPaths[0],
                               ScopedTrace::kTraceMarkerPaths[1]};

void copyName(char (&dst)[ScopedTrace::kNameCapacity], const char* src) {
  std::memset(dst, 0, sizeof dst);
  if (src != nullptr) std::strncpy(dst, src, sizeof dst - 1);
}
}  // namespace

double TimeRecorder::nowMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) * 1000.0 + static_cast<double>(tv.tv_usec) / 1000.0;
}

void TimeRecorder::start(const std::string& name) {
  stop();
  Stage s;
  s.name = name;
  s.start = nowMs();
  stages_.push_back(std::move(s));
}

void TimeRecorder::stop() {
  if (stages_.empty()) return;
  Stage& last = stages_.back();
  if (last.start >= last.end) {
    last.end = nowMs();
    last.duration = last.end - last.start;
  }
}

void TimeRecorder::report() {
  stop();
  for (const Stage& s : stages_) {
    OCU_LOGI("%s time of %-25.25s = %.2f ms\n", s.name.c_str(), s.duration);
  }
  stages_.clear();
}

void ScopedTrace::setMarkerPathsForTesting(const char* first, const char* second) {
  gMarkerPaths[0] = first != nullptr ? first : kTraceMarkerPaths[0];
  gMarkerPaths[1] = second != nullptr ? second : kTraceMarkerPaths[1];
}

ScopedTrace::ScopedTrace(const char* stage) : recorder(new TimeRecorder) {
  recorder->start(stage != nullptr ? stage : "");
  // Opened per scope on purpose: each scope owns its descriptor, so scopes share no state.
  fd = ::open(gMarkerPaths[0], O_WRONLY | O_CLOEXEC);
  if (fd < 0) fd = ::open(gMarkerPaths[1], O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    fd = -1;
    return;
  }
  copyName(name, stage);
  writeMarker('B');
}

void ScopedTrace::next(const char* stage) {
  recorder->start(stage != nullptr ? stage : "");
  if (fd >= 0) writeMarker('E');
  copyName(name, stage);
  if (fd >= 0) writeMarker('B');
}

ScopedTrace::~ScopedTrace() {
  if (fd >= 0) {
    writeMarker('E');
    ::close(fd);
    fd = -1;
  }
  recorder->report();
}

void ScopedTrace::writeMarker(char kind) {
  char buf[256];
  std::memset(buf, 0, sizeof buf);
  int n = std::snprintf(buf, sizeof buf, "%c|%d|%s", kind, static_cast<int>(getpid()), name);
  if (n <= 0) return;
  size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
  ssize_t written = ::write(fd, buf, len);
  (void)written;  // a marker that cannot be written is simply lost
}

}  // namespace ocu
