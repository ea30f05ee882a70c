#include "base/scoped_trace.h"

#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/ocumend_log.h"

namespace ocu {

namespace {
const char* gMarkerPaths[2] = {ScopedTrace::kTraceMarkerPaths[0],
                               ScopedTrace::kTraceMarkerPaths[1]};

// A device without tracing refuses both opens, and every refused open walks the path again in
// the kernel (some microseconds, four scopes per Process call). Once both have failed, scopes
// begun within the next second skip them and run without markers, exactly as if the opens had
// failed again; after that second the files are tried anew, so tracing switched on while the
// host runs shows up within a second.
constexpr int64_t kRetryAfterFailureNs = 1000000000;
std::atomic<int64_t> gSkipOpensUntilNs{0};

int64_t monotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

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
  gSkipOpensUntilNs.store(0, std::memory_order_relaxed);
}

ScopedTrace::ScopedTrace(const char* stage) : recorder(new TimeRecorder) {
  recorder->start(stage != nullptr ? stage : "");
  // Opened per scope on purpose: each scope owns its descriptor, so scopes share no state
  // beyond the remembered failure.
  const int64_t skipUntil = gSkipOpensUntilNs.load(std::memory_order_relaxed);
  if (skipUntil != 0 && monotonicNs() < skipUntil) {
    fd = -1;
    return;
  }
  fd = ::open(gMarkerPaths[0], O_WRONLY | O_CLOEXEC);
  if (fd < 0) fd = ::open(gMarkerPaths[1], O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    fd = -1;
    gSkipOpensUntilNs.store(monotonicNs() + kRetryAfterFailureNs, std::memory_order_relaxed);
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
