/*
 * Checks the two outputs of ScopedTrace, timing lines in the log and begin/end markers in a file,
 * and the stage list of ocu::TimeRecorder. The fixture points the marker paths at a temporary file
 * and captures the log; markers() and timedStages() turn the two outputs into values to compare.
 * Timing lines appear when a scope ends, so the traces sit in inner blocks and are checked after
 * the closing brace.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "base/ocumend_log.h"
#include "base/scoped_trace.h"
#include "support/log_capture.h"

namespace {

class ScopedTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ocu::setDebugLevel(4);
    // The process id keeps test processes running side by side from sharing one file.
    markerFile = ::testing::TempDir() + "ocu_trace_marker_" + std::to_string(getpid());
    std::remove(markerFile.c_str());
  }
  void TearDown() override {
    // Marker paths and debug level are process-wide, so both are reset for the tests that follow.
    ScopedTrace::setMarkerPathsForTesting(nullptr, nullptr);
    std::remove(markerFile.c_str());
    ocu::setDebugLevel(1);
  }
  // The first path never opens, so the fallback path is exercised too.
  void useMarkerFile() {
    // Creates the file first: as the failed-open test shows, a missing one is not created by the
    // trace and yields a descriptor of -1.
    std::ofstream(markerFile).flush();
    ScopedTrace::setMarkerPathsForTesting("/nonexistent/trace_marker", markerFile.c_str());
  }
  std::string markers() const {
    std::ifstream in(markerFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Stage names of the timing lines, in order; every line must have the exact shape.
  std::vector<std::string> timedStages() const {
    // The stage name fills a field of exactly 25 characters, padded with spaces, and the time has
    // two decimals.
    static const std::regex line(R"(\[info\] time of (.{25}) = \d+\.\d\d ms)");
    std::vector<std::string> out;
    for (const auto& r : logs.records()) {
      std::smatch m;
      EXPECT_EQ(r.priority, 4);
      EXPECT_TRUE(std::regex_match(r.text, m, line)) << r.text;
      // A failed match leaves m empty, so a malformed line is reported above without its name
      // being read.
      if (m.size() == 2) {
        std::string name = m[1];
        // Strips the padding. For a name of spaces alone npos + 1 wraps to 0 and the whole string
        // is erased.
        name.erase(name.find_last_not_of(' ') + 1);
        out.push_back(name);
      }
    }
    return out;
  }

  std::string markerFile;
  ocu_test::LogCapture logs;
};

TEST_F(ScopedTraceTest, StagesAreTimedInOrderAndInnerScopesReportFirst) {
  {
    ScopedTrace outer("outer");
    {
      ScopedTrace inner("warmup");
      inner.next("engine");
      EXPECT_TRUE(logs.records().empty());  // nothing is reported before the scope ends
    }
    outer.next("tail");
  }
  // The inner scope ends first and reports both of its stages before the outer one reports any.
  EXPECT_EQ(timedStages(), (std::vector<std::string>{"warmup", "engine", "outer", "tail"}));
}

TEST_F(ScopedTraceTest, MarkersPairBeginAndEndPerStage) {
  useMarkerFile();
  {
    ScopedTrace trace("first");
    EXPECT_GE(trace.traceFd(), 0);
    trace.next("second");
  }
  const std::string pid = std::to_string(getpid());
  // Markers follow each other without a separator, and next() must end the first stage before it
  // begins the second.
  EXPECT_EQ(markers(), "B|" + pid + "|first" + "E|" + pid + "|first" + "B|" + pid + "|second" +
                           "E|" + pid + "|second");
  EXPECT_EQ(timedStages(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(ScopedTraceTest, LongNamesAreCutTo63InMarkersAnd25InTimingLines) {
  useMarkerFile();
  const std::string longName(70, 'n');
  // Cut to 63, this name keeps its 60 letters and "012", which shows that the front survives and
  // the tail is dropped.
  const std::string longer = std::string(60, 'm') + "0123456789";
  {
    ScopedTrace trace(longName.c_str());
    EXPECT_EQ(std::string(trace.stageName()), longName.substr(0, 63));
    trace.next(longer.c_str());
    EXPECT_EQ(std::string(trace.stageName()), longer.substr(0, 63));
  }
  const std::string pid = std::to_string(getpid());
  EXPECT_EQ(markers(), "B|" + pid + "|" + longName.substr(0, 63) + "E|" + pid + "|" +
                           longName.substr(0, 63) + "B|" + pid + "|" + longer.substr(0, 63) +
                           "E|" + pid + "|" + longer.substr(0, 63));
  EXPECT_EQ(timedStages(), (std::vector<std::string>{longName.substr(0, 25), longer.substr(0, 25)}));
}

TEST_F(ScopedTraceTest, WithoutMarkerFileTimingStillWorks) {
  ScopedTrace::setMarkerPathsForTesting("/nonexistent/a", "/nonexistent/b");
  {
    ScopedTrace trace("alone");
    EXPECT_EQ(trace.traceFd(), -1);
  }
  EXPECT_EQ(timedStages(), std::vector<std::string>{"alone"});
}

TEST_F(ScopedTraceTest, AFailedOpenIsRememberedUntilThePathsChange) {
  // Both files missing: the scope has no marker, and neither has the next one although the
  // file now exists, since the failure is kept for a while instead of opening again.
  ScopedTrace::setMarkerPathsForTesting("/nonexistent/a", markerFile.c_str());
  { ScopedTrace trace("first"); EXPECT_EQ(trace.traceFd(), -1); }
  std::ofstream(markerFile).flush();
  { ScopedTrace trace("second"); EXPECT_EQ(trace.traceFd(), -1); }
  EXPECT_EQ(markers(), "");
  // Naming the paths again forgets the failure.
  ScopedTrace::setMarkerPathsForTesting("/nonexistent/a", markerFile.c_str());
  { ScopedTrace trace("third"); EXPECT_GE(trace.traceFd(), 0); }
  EXPECT_EQ(markers(), "B|" + std::to_string(getpid()) + "|third" + "E|" + std::to_string(getpid()) + "|third");
  EXPECT_EQ(timedStages(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(ScopedTraceTest, TimingLinesFollowTheDebugLevel) {
  // Timing lines have priority 4, so level 5 suppresses them while the level 4 from SetUp lets
  // them through.
  ocu::setDebugLevel(5);
  { ScopedTrace trace("hidden"); }
  EXPECT_TRUE(logs.records().empty());
}

TEST(TimeRecorder, ClosesStagesWithNonNegativeDurations) {
  ocu::TimeRecorder rec;
  rec.start("a");
  usleep(2000);
  // Starting a stage closes the one before it, which gives "a" its end time.
  rec.start("b");
  ASSERT_EQ(rec.stages().size(), 2u);
  const auto& a = rec.stages()[0];
  EXPECT_GT(a.end, a.start);
  EXPECT_DOUBLE_EQ(a.duration, a.end - a.start);
  EXPECT_GE(a.duration, 1.0);  // slept 2 ms; wall clock in milliseconds
  EXPECT_EQ(rec.stages()[1].end, 0.0);  // still open
  rec.stop();
  EXPECT_GE(rec.stages()[1].end, rec.stages()[1].start);
  ocu_test::LogCapture logs;
  // Set here because this test does not use the fixture, and the report must not be filtered out.
  ocu::setDebugLevel(1);
  rec.report();
  // Reporting writes one line per stage and empties the list.
  EXPECT_TRUE(rec.stages().empty());
  EXPECT_EQ(logs.records().size(), 2u);
}

}  // namespace
