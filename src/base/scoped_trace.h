// Scoped systrace marker and stage timer.
//
// While a ScopedTrace lives it holds an open "B|pid|name" marker in the kernel trace buffer and
// an open timing stage; next() switches both to a new stage; destruction writes the matching
// "E|pid|name" marker and logs the duration of every stage at info level. A device without a
// writable trace-marker file loses the markers only: timing and logging still work.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ocu {

// Ordered list of timed stages. Times are wall-clock milliseconds.
class TimeRecorder {
 public:
  struct Stage {
    std::string name;
    double start = 0.0;
    double end = 0.0;
    double duration = 0.0;
  };

  // Current wall-clock time: tv_sec * 1000.0 + tv_usec / 1000.0.
  static double nowMs();

  // Closes the open stage (if any) and opens a new one starting now.
  void start(const std::string& name);
  // Closes the last stage if it is still open (start >= end).
  void stop();
  // Closes the last stage if open, logs "time of <name> = <ms> ms" for every stage in order,
  // then forgets all stages.
  void report();

  const std::vector<Stage>& stages() const { return stages_; }

 private:
  std::vector<Stage> stages_;
};

class ScopedTrace {
 public:
  explicit ScopedTrace(const char* name);
  ~ScopedTrace();
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;

  // Ends the current stage (timing and marker) and begins `name` in the same scope.
  void next(const char* name);

  // The two marker files tried in order when a scope begins.
  static constexpr const char* kTraceMarkerPaths[2] = {"/sys/kernel/debug/tracing/trace_marker",
                                                       "/sys/kernel/tracing/trace_marker"};
  static constexpr size_t kNameCapacity = 64;  // 63 characters and the terminator

  // Tests point the scope at ordinary files instead of the kernel's; nullptr restores the
  // kernel paths. Not for production use: the markers belong in the trace buffer.
  static void setMarkerPathsForTesting(const char* first, const char* second);

  const TimeRecorder* timeRecorder() const { return recorder.get(); }
  int traceFd() const { return fd; }
  const char* stageName() const { return name; }

 private:
  void writeMarker(char kind);

  std::unique_ptr<TimeRecorder> recorder;
  int fd = -1;
  char name[kNameCapacity] = {};
};

}  // namespace ocu

using ocu::ScopedTrace;
using ocu::TimeRecorder;
