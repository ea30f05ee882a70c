// The public interface as a host sees it: only the exported functions of the shared library.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "orva_ocumend_api.h"
#include "support/frame.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// The slash at the end matters: the tests append bare file names straight to it.
const std::string kDataDir = std::string(OCU_SOURCE_DIR) + "/tests/data/";

// The directory is created by the first call and then shared by the whole test program, so the
// same name always means the same file. Tests that reuse a name share that file and must be done
// with it before they write it again.
std::string tempPath(const std::string& name) {
  static const ocu_test::UniqueTempDir dir("ocu_api");
  return dir.file(name);
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is handed out. Opening truncates, so writing "reject.json" a second time
// replaces the earlier text rather than adding to it.
std::string writeTemp(const std::string& name, const std::string& text) {
  const std::string path = tempPath(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Both sinks of one stretch of library calls: the Android records and standard output.
class BothSinks {
 public:
  // The member `logs_` is constructed before this body runs, so the record side is in place before
  // standard output is redirected. GoogleTest allows one capture of standard output at a time, so
  // no other capture may be open here, nor be started before stop().
  BothSinks() { ::testing::internal::CaptureStdout(); }
  // A failed ASSERT leaves a test before it reaches stop(), as can happen in the level test below.
  // Ending the capture here keeps the next CaptureStdout from aborting the program.
  ~BothSinks() {
    if (!stopped_) ::testing::internal::GetCapturedStdout();
  }
  // Ends the capture of standard output and keeps its text; to be called once, before
  // stdoutLines() or expectSinksAgree(). It does not touch `logs_`, so a library call made after
  // stop() can add records that have no counterpart in `out_`. Tests that compare the sinks
  // therefore make all their library calls first.
  void stop() {
    std::fflush(stdout);
    out_ = ::testing::internal::GetCapturedStdout();
    stopped_ = true;
  }
  const ocu_test::LogCapture& android() const { return logs_; }
  std::vector<std::string> texts() const { return logs_.texts(); }
  std::vector<int> priorities() const {
    std::vector<int> p;
    for (const auto& r : logs_.records()) p.push_back(r.priority);
    return p;
  }
  // Before stop() this is empty. The newline that ends the last message does not yield an extra
  // empty line, but a message with a newline inside would be split in two and no longer match its
  // record.
  std::vector<std::string> stdoutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Standard output carries the same messages with the tag in front.
  void expectSinksAgree() const {
    std::vector<std::string> expected;
    // The record "[info] Init::levelDebug = 1", for example, must be printed as "[Ocumend] [info]
    // Init::levelDebug = 1".
    for (const auto& t : texts()) expected.push_back("[Ocumend] " + t);
    // Whole lists are compared, so a missing, extra or reordered line on either sink fails as well
    // as a differing text.
    EXPECT_EQ(stdoutLines(), expected);
  }

 private:
  ocu_test::LogCapture logs_;
  std::string out_;
  bool stopped_ = false;
};

// Texts without the " (file:line)" suffix of error lines.
std::string withoutLocation(const std::string& text) {
  // The pattern is anchored at the end and demands a colon and digits before the closing
  // parenthesis. A message such as "olandmark[1].coords is null (coordNum = 101)!" therefore keeps
  // its own parentheses and loses just the location behind them.
  static const std::regex suffix(R"( \([^()]*:\d+\)$)");
  return std::regex_replace(text, suffix, "");
}

// The error lines the Android sink received, without their source locations.
std::vector<std::string> errorsWithoutLocation(const BothSinks& sinks) {
  std::vector<std::string> errors;
  for (const auto& r : sinks.android().records())
    if (r.priority == 6) errors.push_back(withoutLocation(r.text));
  return errors;
}

// Searching backwards from position 0 can match at the start alone, which makes this a prefix
// test.
bool isTiming(const std::string& text) { return text.rfind("[info] time of ", 0) == 0; }

// Returns the stage names of the timing lines in log order. A line that does not fit the pattern
// exactly is skipped, so a timing line with a changed layout shows up in the tests as a missing
// stage.
std::vector<std::string> timedStages(const std::vector<std::string>& texts) {
  // The name fills a column of exactly 25 characters, padded with blanks, and the time has two
  // decimals.
  static const std::regex line(R"(\[info\] time of (.{25}) = \d+\.\d\d ms)");
  std::vector<std::string> out;
  for (const auto& t : texts) {
    std::smatch m;
    if (!std::regex_match(t, m, line)) continue;
    std::string name = m[1];
    // Removes the padding: "engine" followed by 19 blanks has its last other character at index 5,
    // so everything from index 6 is erased. For a column of blanks the search gives npos, npos + 1
    // wraps to 0, and the name becomes empty.
    name.erase(name.find_last_not_of(' ') + 1);
    out.push_back(name);
  }
  return out;
}

// Builds the parameter record for one orvaOcumendInit call. The text of `json` is copied into
// storage that is never released, so callers may pass a temporary string.
OrvaOcumendInitParam initParam(int level, const std::string& json, const char* dumpPath = "",
                               int dumpEnable = 0) {
  static std::deque<std::string> keep;  // every path stays valid for the whole test program
  // push_back on a deque leaves the existing elements where they are, so the c_str() pointers
  // given out earlier remain valid. A vector would move its strings when it grows and could leave
  // those pointers dangling.
  keep.push_back(json);
  OrvaOcumendInitParam p{};
  p.levelDebug = level;
  p.dumpEnable = dumpEnable;
  p.pathJson = keep.back().c_str();
  // Only the pointer is stored, unlike the JSON path: the caller has to keep this text alive for
  // as long as the record is used.
  p.dumpPath = dumpPath;
  return p;
}

class ApiTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Leave the process-wide level where a fresh process starts.
    OrvaOcumendInitParam p = initParam(1, kDataDir + "config_empty_groups.json");
    ::testing::internal::CaptureStdout();
    // If this init failed, uninit would receive a null handle, which it accepts. The output is
    // captured and dropped; that works because a BothSinks in the test body has been destroyed,
    // and its capture ended, before TearDown runs.
    orvaOcumendUninit(orvaOcumendInit(&p));
    ::testing::internal::GetCapturedStdout();
  }
};

// A plain TEST without the fixture, so neither this test nor a TearDown of its own calls init.
TEST(ApiVersion, RecordBeforeAnyInitAndLogsNothing) {
  ocu_test::LogCapture logs;
  ::testing::internal::CaptureStdout();
  const OrvaOcumendVersion v = orvaOcumendGetVersion();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(v.major, 0);
  EXPECT_EQ(v.minor, 2);
  EXPECT_EQ(v.patch, 53);
  EXPECT_EQ(v.reserved0, 0);
  EXPECT_STREQ(v.versionText, "orva_ocumend v0.2.53");
  // An ASSERT, because building the regex match below from a null pointer would be undefined
  // behaviour.
  ASSERT_NE(v.buildText, nullptr);
  // The date and time have the layout of __DATE__ and __TIME__, where a day below 10 is padded
  // with a blank; hence the blank among the characters allowed as the first of the day.
  EXPECT_TRUE(std::regex_match(
      v.buildText,
      std::regex(R"(Compiled on (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3]\d \d{4} at [0-2]\d:[0-5]\d:[0-6]\d)")))
      << v.buildText;
}

TEST_F(ApiTest, InitLogsEveryLineInOrderOnBothSinks) {
  const std::string json = kDataDir + "config_full.json";
  // A dumpEnable of 5 has to be logged as true, so any nonzero value is meant to count, not just
  // 1. The blank in the path shows that it is logged whole, both as Init::dumpPath and again as
  // Json::dumpControl.path.
  OrvaOcumendInitParam p = initParam(1, json, "/tmp/ocu dumps", 5);
  BothSinks sinks;
  OcumendHandle h = orvaOcumendInit(&p);
  EXPECT_NE(h, nullptr);
  // Uninit runs before stop(), so its timing line is part of what both sinks are compared on.
  EXPECT_EQ(orvaOcumendUninit(h), 0);
  sinks.stop();

  const std::vector<std::string> expected = {
      "[info] Init::levelDebug = 1",
      "[debug] Init::dumpEnable = true",
      "[debug] Init::dumpPath = /tmp/ocu dumps",
      "[debug] Init::pathJson = " + json,
      "[verbo] Json::deRedEnable = true",
      "[verbo] Json::deRedMethod = gimpV2",
      "[verbo] Json::dumpControl.enable = true",
      "[verbo] Json::dumpControl.dumpInput = true",
      "[verbo] Json::dumpControl.dumpOutput = false",
      "[verbo] Json::dumpControl.dumpComponentMasks = true",
      "[verbo] Json::dumpControl.dumpRefinedMasks = false",
      "[verbo] Json::dumpControl.dumpSamples = true",
      "[verbo] Json::dumpControl.path = /tmp/ocu dumps",
      "[verbo] Json::drawControl.enable = true",
      "[verbo] Json::drawControl.radius = 3",
      "[verbo] Json::drawControl.color = 16711680",
      "[verbo] Json::checkControl.thresholdPose = 30.50",
      "[verbo] Json::checkControl.thresholdScore = 0.25",
      "[verbo] Json::checkControl.thresholdEyeSize = 12.00",
      "[verbo] Json::checkControl.thresholdIrisRadius = 3.75",
      "[verbo] Json::checkControl.thresholdOpened2Radius = 0.50",
      "[verbo] Json::checkControl.ratioRadiusHalf2HalfMin = 0.60",
      "[verbo] Json::checkControl.ratioRadiusHalf2HalfMax = 1.67",
      "[verbo] Json::checkControl.rangeEyeballYawAngle = 25.00",
      "[verbo] Json::checkControl.rangeEyeballPitchAngle = 20.00",
      "[verbo] Json::checkControl.thresholdEyeballDefAngle = 15.10",
      "[verbo] Json::checkControl.thresholdRed2avgOfGB = 1.80",
      "[verbo] Json::refineControl.scaleOfRedRatio = 1.50",
      "[verbo] Json::refineControl.scaleSigmaOfGuass = 0.35",
      "[verbo] Json::refineControl.scaleRadiusOfGuide = 0.50",
      "[verbo] Json::refineControl.scaleEpsilonOfGuide = 0.0025",
  };
  std::vector<std::string> texts = sinks.texts();
  // Two lines more than `expected`: the timings of init and uninit, whose milliseconds vary and
  // which are checked by name instead. The ASSERT also guards the iterator arithmetic below, which
  // needs at least two texts.
  ASSERT_EQ(texts.size(), expected.size() + 2);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.end() - 2), expected);
  EXPECT_EQ(timedStages({texts.end() - 2, texts.end()}),
            (std::vector<std::string>{"orvaOcumendInit", "orvaOcumendUninit"}));

  std::vector<int> prio = sinks.priorities();
  // One info line and three debug lines come from the init parameters. The resize fills the rest
  // up to the length of `expected` with 2, the priority of the Json lines, and the two timings are
  // info again.
  std::vector<int> expectedPrio = {4, 3, 3, 3};
  expectedPrio.resize(expected.size(), 2);
  expectedPrio.push_back(4);
  expectedPrio.push_back(4);
  EXPECT_EQ(prio, expectedPrio);
  for (const auto& r : sinks.android().records()) EXPECT_EQ(r.tag, "[Ocumend]");
  sinks.expectSinksAgree();
}

// Each case must yield a null handle and exactly two error lines: the check that failed, then the
// one in init that saw the parser's result.
TEST_F(ApiTest, RejectedConfigurationsGiveNoHandle) {
  // All four required groups, each empty, so that the de-red cases using them can fail on nothing
  // but the de-red settings.
  const std::string groups = R"("dumpControl": {}, "drawControl": {}, "checkControl": {},
                                "refineControl": {})";
  struct Case {
    const char* what;
    std::string json;  // file content; empty means no file at all
    std::string condition;
  };
  // The expected text also fixes the order of the checks. "dumpControl not an object" lacks two
  // later groups as well, yet only dumpNode may be reported. "0x00FF" has six characters, so it
  // passes the length check and fails on the pattern. "Rough" is refused although "rough" is a
  // method, so names are case-sensitive.
  const std::vector<Case> cases = {
      {"missing file", "", "[error] expression: 'jsonRoot != nullptr' failed!"},
      {"not JSON", "{\"dumpControl\": ", "[error] expression: 'jsonRoot != nullptr' failed!"},
      {"no dumpControl", R"({"drawControl": {}, "checkControl": {}, "refineControl": {}})",
       "[error] expression: 'dumpNode != nullptr' failed!"},
      {"dumpControl not an object", R"({"dumpControl": 1, "drawControl": {}})",
       "[error] expression: 'dumpNode != nullptr' failed!"},
      {"no drawControl", R"({"dumpControl": {}, "checkControl": {}, "refineControl": {}})",
       "[error] expression: 'drawNode != nullptr' failed!"},
      {"colour of seven digits",
       R"({"dumpControl": {}, "drawControl": {"color": "FFFFFFF"}, "checkControl": {},
           "refineControl": {}})",
       "[error] expression: 'colorStr.size() == 6' failed!"},
      {"empty colour",
       R"({"dumpControl": {}, "drawControl": {"color": ""}, "checkControl": {},
           "refineControl": {}})",
       "[error] expression: 'colorStr.size() == 6' failed!"},
      {"colour not hexadecimal",
       R"({"dumpControl": {}, "drawControl": {"color": "0x00FF"}, "checkControl": {},
           "refineControl": {}})",
       "[error] expression: 'regex.matchable(colorStr)' failed!"},
      {"no checkControl", R"({"dumpControl": {}, "drawControl": {}, "refineControl": {}})",
       "[error] expression: 'checkNode != nullptr' failed!"},
      {"no refineControl", R"({"dumpControl": {}, "drawControl": {}, "checkControl": {}})",
       "[error] expression: 'refineNode != nullptr' failed!"},
      {"de-red on without a method", "{\"enableDeRed\": 1, " + groups + "}",
       "[error] deRedMethod missing while enableDeRed is on!"},
      {"de-red on with an unknown method",
       "{\"enableDeRed\": 3, \"deRedMethod\": \"Rough\", " + groups + "}",
       "[error] unknown deRedMethod 'Rough' (rough, delphi, gimpV1 or gimpV2)!"},
      {"de-red on with a method of the wrong type",
       "{\"enableDeRed\": 1, \"deRedMethod\": 2, " + groups + "}",
       "[error] deRedMethod missing while enableDeRed is on!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases take turns in one file: each write replaces the text of the case before, whose
    // init has already returned.
    const std::string path =
        c.json.empty() ? "/nonexistent/ocumend.json" : writeTemp("reject.json", c.json);
    OrvaOcumendInitParam p = initParam(1, path);
    BothSinks sinks;
    OcumendHandle h = orvaOcumendInit(&p);
    EXPECT_EQ(h, nullptr);
    // The handle is null here, and uninit must still answer 0.
    EXPECT_EQ(orvaOcumendUninit(h), 0);
    sinks.stop();

    const std::vector<std::string> errors = errorsWithoutLocation(sinks);
    // Comparing the full list proves that parsing stops at the first failed check, since a second
    // finding would add a line.
    EXPECT_EQ(errors, (std::vector<std::string>{
                          c.condition,
                          "[error] expression: 'retParseJsonFile == ODKResultSuccess' failed!"}));
    // Nothing of the configuration is reported for a rejected file.
    for (const auto& t : sinks.texts()) EXPECT_EQ(t.find("Json::"), std::string::npos) << t;
    // Error lines name the source location.
    for (const auto& r : sinks.android().records()) {
      if (r.priority == 6) {
        EXPECT_TRUE(std::regex_search(r.text, std::regex(R"( \(\S+\.cpp:\d+\)$)"))) << r.text;
      }
    }
    sinks.expectSinksAgree();
  }
}

// Configurations that are unusual but valid: they must give a handle, log the listed values and
// log no error.
TEST_F(ApiTest, AcceptedEdgeCasesOfTheConfiguration) {
  struct Case {
    const char* what;
    std::string json;
    std::vector<std::string> lines;  // must all appear among the Json lines
  };
  // drawControl is left out on purpose: each case that uses this text supplies its own, so the key
  // does not occur twice.
  const std::string groups = R"("checkControl": {}, "refineControl": {}, "dumpControl": {})";
  // Colours are logged in decimal: "00ff00" is 255 * 256 = 65280, the same in either letter case.
  // Any of the enableDeRed values 1, 2 and 3 used in these tests turns de-red on, while the string
  // "1" counts as a wrong type and leaves it off. An unknown method is accepted, and logged as it
  // stands, as long as de-red is off.
  const std::vector<Case> cases = {
      {"empty groups", "@config_empty_groups.json",
       {"[verbo] Json::deRedEnable = false", "[verbo] Json::deRedMethod = ",
        "[verbo] Json::dumpControl.dumpInput = false", "[verbo] Json::dumpControl.dumpSamples = false",
        "[verbo] Json::drawControl.enable = false", "[verbo] Json::drawControl.radius = 0",
        "[verbo] Json::drawControl.color = 0", "[verbo] Json::checkControl.thresholdPose = 0.00",
        "[verbo] Json::refineControl.scaleEpsilonOfGuide = 0.0000"}},
      {"lower-case colour", "{\"drawControl\": {\"color\": \"00ff00\"}, " + groups + "}",
       {"[verbo] Json::drawControl.color = 65280"}},
      {"upper-case colour", "{\"drawControl\": {\"color\": \"00FF00\"}, " + groups + "}",
       {"[verbo] Json::drawControl.color = 65280"}},
      {"enableDeRed 2", "{\"enableDeRed\": 2, \"deRedMethod\": \"rough\", \"drawControl\": {}, " +
                            groups + "}",
       {"[verbo] Json::deRedEnable = true", "[verbo] Json::deRedMethod = rough"}},
      {"unknown method while de-red is off",
       "{\"enableDeRed\": 0, \"deRedMethod\": \"sharpen\", \"drawControl\": {}, " + groups + "}",
       {"[verbo] Json::deRedEnable = false", "[verbo] Json::deRedMethod = sharpen"}},
      {"every method name", "{\"enableDeRed\": 1, \"deRedMethod\": \"delphi\", \"drawControl\": {}, " +
                                groups + "}",
       {"[verbo] Json::deRedMethod = delphi"}},
      {"gimpV1", "{\"enableDeRed\": 1, \"deRedMethod\": \"gimpV1\", \"drawControl\": {}, " +
                     groups + "}",
       {"[verbo] Json::deRedMethod = gimpV1"}},
      {"wrong value types give defaults",
       R"({"enableDeRed": "1", "dumpControl": {"dumpInput": 1.0}, "drawControl": {"radius": "7",
           "color": 255}, "checkControl": {"thresholdPose": "3"}, "refineControl": {}})",
       {"[verbo] Json::deRedEnable = false", "[verbo] Json::dumpControl.dumpInput = false",
        "[verbo] Json::drawControl.radius = 0", "[verbo] Json::drawControl.color = 0",
        "[verbo] Json::checkControl.thresholdPose = 0.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A leading '@' names a file in the data directory; any other text is itself the JSON and goes
    // to a temporary file.
    const std::string path = c.json[0] == '@' ? kDataDir + c.json.substr(1)
                                              : writeTemp("accept.json", c.json);
    OrvaOcumendInitParam p = initParam(1, path);
    BothSinks sinks;
    OcumendHandle h = orvaOcumendInit(&p);
    // The capture ends before uninit, whose timing line then reaches `logs_` alone. That is why
    // this test does not call expectSinksAgree().
    sinks.stop();
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(orvaOcumendUninit(h), 0);
    const auto texts = sinks.texts();
    for (const auto& line : c.lines)
      EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
    for (const auto& r : sinks.android().records()) EXPECT_NE(r.priority, 6) << r.text;
  }
}

TEST_F(ApiTest, NullDumpPathIsEmptyText) {
  OrvaOcumendInitParam p = initParam(1, kDataDir + "config_empty_groups.json", nullptr, 0);
  BothSinks sinks;
  OcumendHandle h = orvaOcumendInit(&p);
  sinks.stop();
  ASSERT_NE(h, nullptr);
  orvaOcumendUninit(h);
  const auto texts = sinks.texts();
  // The line ends right after "= ": a null path is logged as empty text.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "[debug] Init::dumpPath = "), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "[verbo] Json::dumpControl.path = "),
            texts.end());
}

// Levels: verbose <= 2, debug <= 3, info <= 4, error <= 6 (priorities 2, 3, 4, 6).
TEST_F(ApiTest, LevelTableDecidesWhatBothSinksShow) {
  const std::string good = kDataDir + "config_full.json";
  // The good file produces the verbose, debug and info lines, and this one the error lines, so
  // every priority in the table has a chance to appear.
  const std::string bad = writeTemp("bad.json", "not json");
  struct Case {
    int level;
    std::vector<int> shown;  // priorities expected, each at least once; none other
  };
  const std::vector<Case> cases = {
      {-100, {2, 3, 4, 6}}, {0, {2, 3, 4, 6}}, {1, {2, 3, 4, 6}}, {2, {2, 3, 4, 6}},
      {3, {3, 4, 6}},       {4, {4, 6}},       {5, {6}},          {6, {6}},
      {7, {}},              {1000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    BothSinks sinks;
    OrvaOcumendInitParam p = initParam(c.level, good);
    OcumendHandle h = orvaOcumendInit(&p);
    // On failure this returns with the capture still open; the destructor of `sinks` closes it.
    ASSERT_NE(h, nullptr);
    OrvaOcumendInitParam q = initParam(c.level, bad);
    EXPECT_EQ(orvaOcumendInit(&q), nullptr);  // the result does not depend on the level
    orvaOcumendUninit(h);
    sinks.stop();
    std::vector<int> seen = sinks.priorities();
    // Priority 5 is in no case's list, so a line logged with it fails at every level.
    for (int prio : {2, 3, 4, 5, 6}) {
      const bool expected = std::find(c.shown.begin(), c.shown.end(), prio) != c.shown.end();
      EXPECT_EQ(std::find(seen.begin(), seen.end(), prio) != seen.end(), expected) << prio;
    }
    sinks.expectSinksAgree();
    if (c.shown.empty()) {
      EXPECT_TRUE(sinks.stdoutLines().empty());
    }
  }
}

// ---------------------------------------------------------------- Process

using ocu_test::Frame;

// Tightly packed planes with a pattern of their own per seed.
Frame testImage(int w, int h, uint8_t seed, OImageFormat format = kOIFormatNV21) {
  // Byte i of the luma plane is seed + 7 * i and of the chroma seed + 3 * i, modulo 256. With seed
  // 3 the luma starts 3, 10, 17 and goes from 255 at i = 36 to 6 at i = 37. Images of equal size
  // made with seeds 3 and 99 differ in every byte, so a copy that did not happen cannot pass for
  // one that did.
  Frame f = Frame::nv(format, w, h);
  f.fillBy([seed](int plane, size_t i) {
    return static_cast<uint8_t>(seed + i * (plane == 0 ? 7 : 3));
  });
  return f;
}

// A landmark record whose arrays end exactly after their counts, on the heap, so that the
// address sanitizer reports any read past them.
struct HostFace {
  OLandmark lm{};
  // The counts are stored as given, but an array is allocated only for a positive count; otherwise
  // its pointer stays null. The case without points relies on this.
  explicit HostFace(int coordNum, int scoreNum = 10) {
    lm.coordNum = coordNum;
    lm.scoreNum = scoreNum;
    if (coordNum > 0) {
      lm.coords = static_cast<Coord*>(std::malloc(sizeof(Coord) * coordNum));
      lm.coordScores = static_cast<float*>(std::malloc(sizeof(float) * coordNum));
      for (int i = 0; i < coordNum; ++i) {
        // Every point gets values of its own: with 101 points they run from {100, 200} to {200,
        // 300}.
        lm.coords[i] = Coord{100 + i, 200 + i};
        lm.coordScores[i] = 0.9f;
      }
    }
    if (scoreNum > 0) {
      lm.scores = static_cast<float*>(std::malloc(sizeof(float) * scoreNum));
      for (int i = 0; i < scoreNum; ++i) lm.scores[i] = 0.5f;
    }
    lm.pose[0] = 1.0f;
  }
  // free() ignores null, so a test may release an array itself as long as it also sets the pointer
  // to null; leaving the old pointer would free the block twice.
  ~HostFace() {
    std::free(lm.coords);
    std::free(lm.coordScores);
    std::free(lm.scores);
  }
  // A copied HostFace would free the same arrays a second time. Copying just `lm` is allowed and
  // shares the arrays, so the HostFace has to outlive such copies.
  HostFace(const HostFace&) = delete;
  HostFace& operator=(const HostFace&) = delete;
};

// Gives each test an open handle at level 1 with empty groups. The init output is swallowed, so
// the sinks of a test hold only what its own calls log.
class ProcessTest : public ApiTest {
 protected:
  void SetUp() override {
    OrvaOcumendInitParam p = initParam(1, kDataDir + "config_empty_groups.json");
    ::testing::internal::CaptureStdout();
    handle = orvaOcumendInit(&p);
    ::testing::internal::GetCapturedStdout();
    // A fatal failure here skips the test body, but TearDown still runs; it then passes the null
    // handle to uninit, which accepts it.
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(orvaOcumendUninit(handle), 0);
    // The base class opens and closes a handle of its own to reset the level, so this comes after
    // the test's handle is closed.
    ApiTest::TearDown();
  }
  OcumendHandle handle = nullptr;
};

TEST_F(ProcessTest, NoFacesCopiesTheSourceAndLogsInOrder) {
  Frame src = testImage(16, 8, 3), dst = testImage(16, 8, 99);
  // The chroma of the destination is compared in full: rows of both planes.
  for (int faceNum : {0, -4}) {
    SCOPED_TRACE(faceNum);
    OLandmarkWithFaceNum faces{};
    faces.faceNum = faceNum;  // landmarks stays null: no face means nothing is read
    // Cleared in every round, because otherwise the copy made for faceNum 0 would still be there
    // and would satisfy the checks for -4.
    std::fill(dst.planes[0].begin(), dst.planes[0].end(), 0);
    std::fill(dst.planes[1].begin(), dst.planes[1].end(), 0);
    BothSinks sinks;
    EXPECT_EQ(orvaOcumendProcess(handle, &faces, &src.img, &dst.img), 0);
    sinks.stop();
    EXPECT_EQ(dst.planes[0], src.planes[0]);
    EXPECT_EQ(dst.planes[1], src.planes[1]);

    const auto texts = sinks.texts();
    // The checks below index the first four texts and count back five from the end, so a shorter
    // log must stop the test here.
    ASSERT_GE(texts.size(), 8u);
    const std::string file = R"( \(\S+orva_ocumend_api\.cpp:\d+\))";
    EXPECT_TRUE(std::regex_match(texts[0], std::regex(R"(\[debug\] src: wid   16 hei    8 str   16 data 0x[0-9a-f]+ 0x[0-9a-f]+ fmt NV21)"))) << texts[0];
    EXPECT_TRUE(std::regex_match(texts[1], std::regex(R"(\[debug\] dst: wid   16 hei    8 str   16 data 0x[0-9a-f]+ 0x[0-9a-f]+ fmt NV21)"))) << texts[1];
    EXPECT_NE(texts[0], texts[1]);  // different planes
    // The two lines above name the format as NV21; these give the same format as its number, 18,
    // with a source location although they are not errors.
    EXPECT_TRUE(std::regex_match(texts[2], std::regex(R"(\[info\] orvaOcumendProcess pSrc->format = 18)" + file))) << texts[2];
    EXPECT_TRUE(std::regex_match(texts[3], std::regex(R"(\[info\] orvaOcumendProcess pDst->format = 18)" + file))) << texts[3];
    // After the engine: the two format lines again, then the call's own three timings last.
    const size_t n = texts.size();
    EXPECT_EQ(withoutLocation(texts[n - 5]), "[info] orvaOcumendProcess pSrc->format = 18");
    EXPECT_EQ(withoutLocation(texts[n - 4]), "[info] orvaOcumendProcess pDst->format = 18");
    // A stage is listed when its time is logged, at its end, so the call as a whole comes last,
    // after everything that it contains.
    EXPECT_EQ(timedStages(texts), (std::vector<std::string>{
                                      "makeProgram", "ctx", "dumpInput", "serial", "dumpOutput",
                                      "drawMarks", "warmup", "engine", "orvaOcumendProcess"}));
    EXPECT_TRUE(isTiming(texts[n - 1]));
    sinks.expectSinksAgree();
  }
}

// Passing one image record as both source and destination must succeed and, without faces, leave
// every byte as it was.
TEST_F(ProcessTest, SameRecordIsTreatedInPlace) {
  Frame img = testImage(16, 8, 5);
  // Copies of the planes, not references: the comparison after the call needs the bytes from
  // before it.
  const auto luma = img.planes[0], chroma = img.planes[1];
  OLandmarkWithFaceNum faces{};
  ocu_test::LogCapture logs;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(orvaOcumendProcess(handle, &faces, &img.img, &img.img), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(img.planes[0], luma);
  EXPECT_EQ(img.planes[1], chroma);
  for (const auto& r : logs.records()) EXPECT_NE(r.priority, 6) << r.text;
}

TEST_F(ProcessTest, CopyFailureIsReturnedAndTheEngineDoesNotRun) {
  Frame src = testImage(16, 8, 3), dst = testImage(16, 8, 99);
  // Rows of 17 bytes for a width of 16 are valid in themselves; what has to fail is the copy,
  // because it requires equal strides.
  dst.img.stride[0] = 17;  // same format and size, different rows
  dst.planes[0].resize(17 * 8);
  // The resize to 17 * 8 = 136 bytes may have moved the buffer, so the image has to be pointed at
  // it again. `before` is taken after this, from the enlarged plane.
  dst.img.data[0] = dst.planes[0].data();
  const auto before = dst.planes[0];
  OLandmarkWithFaceNum faces{};
  BothSinks sinks;
  EXPECT_EQ(orvaOcumendProcess(handle, &faces, &src.img, &dst.img), 3);
  sinks.stop();
  EXPECT_EQ(dst.planes[0], before);
  const std::vector<std::string> errors = errorsWithoutLocation(sinks);
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "[error] expression: 'src.stride[0] == dst.stride[0]' failed!",
                        "[error] expression: 'retCopyImg == ODKResultSuccess' failed!"}));
  // "engine" is absent from the timings, which shows that the call gave up after the failed copy;
  // the total is logged even so.
  EXPECT_EQ(timedStages(sinks.texts()),
            (std::vector<std::string>{"warmup", "orvaOcumendProcess"}));
}

// Planes whose rows are shorter than the image, or an NV21 image without its chroma plane, are
// refused before anything reads them, in place as well as when copying, with every dump on.
TEST(ProcessImages, UnusableCallerPlanesAreRefusedOnBothPaths) {
  const std::string dumps = tempPath("bad_planes");
  std::filesystem::create_directories(dumps);
  // Dumping is on both in the configuration and by dumpEnable, so a dump that ran ahead of the
  // checks would read the short planes. `dumps` outlives the handle, as the record only borrows
  // its text.
  OrvaOcumendInitParam p = initParam(1, kDataDir + "config_full.json", dumps.c_str(), 1);
  ::testing::internal::CaptureStdout();
  OcumendHandle handle = orvaOcumendInit(&p);
  ::testing::internal::GetCapturedStdout();
  ASSERT_NE(handle, nullptr);
  // A valid face with the minimum of 101 points, so the refusal has to come from the images and
  // not from the landmarks.
  HostFace face(101);
  OLandmarkWithFaceNum faces{};
  faces.faceNum = 1;
  faces.landmarks = &face.lm;
  struct Case {
    const char* name;
    void (*spoil)(Frame&);
  } cases[] = {
      {"luma rows shorter than the width", [](Frame& t) { t.img.stride[0] = t.img.width - 2; }},
      {"chroma rows shorter than the width", [](Frame& t) { t.img.stride[1] = t.img.width - 2; }},
      {"no chroma plane", [](Frame& t) { t.img.data[1] = nullptr; }},
  };
  for (const Case& c : cases) {
    for (bool inPlace : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (inPlace ? ", in place" : ", copying"));
      // Planes exactly as large as the spoilt strides say, so that any read past them is seen.
      Frame src = testImage(64, 32, 3);
      // This alters the image record alone; the buffers are cut to match below. For a stride of 62
      // instead of 64 the luma shrinks from 2048 to 62 * 32 = 1984 bytes, or the chroma from 1024
      // to 62 * 32 / 2 = 992.
      c.spoil(src);
      src.planes[0].resize(static_cast<size_t>(src.img.stride[0]) * src.img.height);
      src.planes[1].resize(static_cast<size_t>(src.img.stride[1]) * src.img.height / 2);
      src.planes[0].shrink_to_fit();
      src.planes[1].shrink_to_fit();
      // Set after the shrinking, which may have moved the buffers. The chroma pointer is renewed
      // only if it was not null, or the "no chroma plane" case would lose its point.
      src.img.data[0] = src.planes[0].data();
      if (src.img.data[1] != nullptr) src.img.data[1] = src.planes[1].data();
      Frame dst = testImage(64, 32, 9);
      // With the strides equal on both sides, a mismatch between source and destination cannot be
      // the reason for the refusal.
      dst.img.stride[0] = src.img.stride[0];
      dst.img.stride[1] = src.img.stride[1];
      const auto before = src.planes[0];
      ocu_test::LogCapture logs;
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(orvaOcumendProcess(handle, &faces, &src.img, inPlace ? &src.img : &dst.img), 3);
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(src.planes[0], before);
    }
  }
  EXPECT_EQ(orvaOcumendUninit(handle), 0);
  std::filesystem::remove_all(dumps);
}

TEST_F(ProcessTest, FacesWithExactly101PointsAreAccepted) {
  Frame src = testImage(16, 8, 3), dst = testImage(16, 8, 99);
  // The second face has 12 region scores instead of 10: the number of scores may differ between
  // the faces of one call, and each is logged under its own index.
  HostFace a(101), b(101, 12);
  // These records share the arrays of `a` and `b`, which own them and must live until the call has
  // returned.
  std::vector<OLandmark> records = {a.lm, b.lm};
  OLandmarkWithFaceNum faces{};
  faces.faceNum = 2;
  faces.landmarks = records.data();
  BothSinks sinks;
  EXPECT_EQ(orvaOcumendProcess(handle, &faces, &src.img, &dst.img), 0);
  sinks.stop();
  EXPECT_EQ(dst.planes[0], src.planes[0]);
  const auto texts = sinks.texts();
  for (const char* line : {"[verbo] olandmark[0].scoreNum = 10", "[verbo] olandmark[0].coordNum = 101",
                           "[verbo] olandmark[1].scoreNum = 12", "[verbo] olandmark[1].coordNum = 101"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
}

TEST_F(ProcessTest, UnreadableLandmarkRecordsAreRefusedBeforeAnyCopy) {
  struct Case {
    const char* what;
    int coordNum;
    int scoreNum;
    void (*breakIt)(OLandmark&);
    std::string message;
  };
  // For the cases whose counts alone make the record unreadable. Having no captures, the lambda
  // converts to the function pointer in Case.
  auto keep = [](OLandmark&) {};
  // The negative count is set on a record built with 0 points, so nothing was allocated for it.
  // The null cases release the array before clearing its pointer, which avoids a leak and keeps
  // the destructor from freeing it again.
  const std::vector<Case> cases = {
      {"100 points", 100, 10, keep, "[error] olandmark[1].coordNum = 100 is below 101!"},
      {"no points", 0, 10, keep, "[error] olandmark[1].coordNum = 0 is below 101!"},
      {"negative count", 0, 10, [](OLandmark& l) { l.coordNum = -7; },
       "[error] olandmark[1].coordNum = -7 is below 101!"},
      {"null coords", 101, 10, [](OLandmark& l) { std::free(l.coords); l.coords = nullptr; },
       "[error] olandmark[1].coords is null (coordNum = 101)!"},
      {"null confidences", 120, 10,
       [](OLandmark& l) { std::free(l.coordScores); l.coordScores = nullptr; },
       "[error] olandmark[1].coordScores is null (coordNum = 120)!"},
      {"null region scores", 101, 10, [](OLandmark& l) { std::free(l.scores); l.scores = nullptr; },
       "[error] olandmark[1].scores is null (scoreNum = 10)!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frame src = testImage(16, 8, 3), dst = testImage(16, 8, 99);
    const auto before = dst.planes[0];
    HostFace good(101);
    HostFace bad(c.coordNum, c.scoreNum);
    // Has to happen before the records are copied on the next line, as the copies would otherwise
    // keep the old counts and pointers.
    c.breakIt(bad.lm);
    // The broken record comes second, so the index 1 in the messages shows that checking goes on
    // past a good first face.
    std::vector<OLandmark> records = {good.lm, bad.lm};
    OLandmarkWithFaceNum faces{};
    faces.faceNum = 2;
    faces.landmarks = records.data();
    BothSinks sinks;
    EXPECT_EQ(orvaOcumendProcess(handle, &faces, &src.img, &dst.img), 3);
    sinks.stop();
    EXPECT_EQ(dst.planes[0], before);
    const std::vector<std::string> errors = errorsWithoutLocation(sinks);
    // One failure is reported at three levels, innermost first: the defect itself, the conversion
    // of that record, then the conversion of the whole set.
    EXPECT_EQ(errors, (std::vector<std::string>{
                          c.message,
                          "[error] expression: 'retConvertLandmark == ODKResultSuccess' failed!",
                          "[error] expression: 'retConvertLandmarks == ODKResultSuccess' failed!"}));
  }
}

// The counterpart of the no-face test, where the same null array is fine. The 3 in the message is
// the number of faces; the 3 returned is the result code and has nothing to do with it.
TEST_F(ProcessTest, NullLandmarkArrayWithFacesIsRefused) {
  Frame src = testImage(16, 8, 3), dst = testImage(16, 8, 99);
  const auto before = dst.planes[0];
  OLandmarkWithFaceNum faces{};
  faces.faceNum = 3;
  BothSinks sinks;
  EXPECT_EQ(orvaOcumendProcess(handle, &faces, &src.img, &dst.img), 3);
  sinks.stop();
  EXPECT_EQ(dst.planes[0], before);
  EXPECT_TRUE(sinks.android().contains("[error] landmarks is null (faceNum = 3)!"));
}

TEST_F(ProcessTest, NoTraceFileNeededAndLevel4StillTimesEverything) {
  // The level belongs to the process, so this second init raises it for the fixture's handle too,
  // which stays open until TearDown.
  OrvaOcumendInitParam p = initParam(4, kDataDir + "config_empty_groups.json");
  ::testing::internal::CaptureStdout();
  OcumendHandle h = orvaOcumendInit(&p);
  ::testing::internal::GetCapturedStdout();
  ASSERT_NE(h, nullptr);
  Frame src = testImage(16, 8, 3), dst = testImage(16, 8, 99);
  OLandmarkWithFaceNum faces{};
  BothSinks sinks;
  EXPECT_EQ(orvaOcumendProcess(h, &faces, &src.img, &dst.img), 0);
  sinks.stop();
  // The same nine stages that the no-face test lists by name.
  EXPECT_EQ(timedStages(sinks.texts()).size(), 9u);
  // Besides hiding the verbose and debug lines, this rules out errors, which level 4 would still
  // show.
  for (const auto& r : sinks.android().records()) EXPECT_EQ(r.priority, 4) << r.text;
  orvaOcumendUninit(h);
}

// Other tests depend on this when they pass the result of a failed init straight to uninit.
TEST(ApiUninit, NullHandleIsAccepted) { EXPECT_EQ(orvaOcumendUninit(nullptr), 0); }

TEST(ApiDeathTest, NullConfigurationPathIsFatal) {
  // Re-executing the program is safe with threads; under an emulator it cannot be done, and the
  // style given on the command line stands.
#ifndef OCU_TEST_EMULATED
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
  OrvaOcumendInitParam p{};
  // At level 7 neither sink shows anything, but EXPECT_DEATH matches the standard error of the
  // dying process, so the failed expression has to appear there whatever the level.
  p.levelDebug = 7;
  p.pathJson = nullptr;
  EXPECT_DEATH(orvaOcumendInit(&p), "param->pathJson != nullptr");
}

// A missing record or plane in a Process call is a programming error of the host: the call
// stops with the failed expression rather than returning.
TEST(ApiDeathTest, MissingProcessArgumentsAreFatal) {
#ifndef OCU_TEST_EMULATED
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
  // In the threadsafe style the child process runs this test again from the start up to the call
  // that should die, so it opens a handle of its own.
  OrvaOcumendInitParam p = initParam(1, kDataDir + "config_empty_groups.json");
  ::testing::internal::CaptureStdout();
  OcumendHandle handle = orvaOcumendInit(&p);
  ::testing::internal::GetCapturedStdout();
  ASSERT_NE(handle, nullptr);
  // `nv12` has the same size as `src` and differs in format, so the format comparison is what must
  // stop the call.
  Frame src = testImage(16, 8, 3), dst = testImage(16, 8, 9), noLuma = testImage(16, 8, 1), nv12 = testImage(16, 8, 1, kOIFormatNV12);
  noLuma.img.data[0] = nullptr;
  OLandmarkWithFaceNum faces{};
  struct Case {
    OcumendHandle h;
    OLandmarkWithFaceNum* faces;
    OImage *src, *dst;
    // Matched as a regular expression, which is why the brackets of data[0] are escaped in the
    // table.
    const char* expression;
  } cases[] = {
      {nullptr, &faces, &src.img, &dst.img, "handle != nullptr"},
      {handle, nullptr, &src.img, &dst.img, "pFaceInfoInput != nullptr"},
      {handle, &faces, nullptr, &dst.img, "pSrc != nullptr"},
      {handle, &faces, &src.img, nullptr, "pDst != nullptr"},
      {handle, &faces, &noLuma.img, &dst.img, "pSrc->data\\[0\\] != nullptr"},
      {handle, &faces, &src.img, &noLuma.img, "pDst->data\\[0\\] != nullptr"},
      {handle, &faces, &src.img, &nv12.img, "isHomeType"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    // Exactly one argument is bad in each case, so the expression found in the output identifies
    // the check that fired.
    EXPECT_DEATH((void)orvaOcumendProcess(c.h, c.faces, c.src, c.dst), c.expression);
  }
  // The calls died in child processes; the handle of this process is untouched and closes
  // normally.
  EXPECT_EQ(orvaOcumendUninit(handle), 0);
}

}  // namespace
