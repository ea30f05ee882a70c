/*
 * Checks a text table whose cells hold lists of lines, from filling it by row and column name to
 * the text it logs. The layout tests fill a table, print it while log records are captured, and
 * compare the captured lines with exact drawings. Other tests call the static helpers directly:
 * one pads and cuts a cell's lines to a given size, the other formats one line and appends it to a
 * list. Printing depends on the process-wide debug level, so each test that prints holds a guard
 * that sets the level and puts the old one back.
 */
#include "base/simple_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/ocumend_log.h"
#include "support/log_capture.h"

namespace {

// Runs the body at a given debug level and restores the previous one.
class LevelGuard {
 public:
  // The old level is read in the initializer list, before the body overwrites it. Restoring in the
  // destructor also covers a test that leaves early through a failed ASSERT.
  explicit LevelGuard(int level) : saved_(ocu::debugLevel()) { ocu::setDebugLevel(level); }
  ~LevelGuard() { ocu::setDebugLevel(saved_); }

 private:
  int saved_;
};

// The printed lines of a table, without the level word.
Strings printed(SimpleTable &table) {
  // The capture has to exist before print() runs, since the lines are read back from its records.
  ocu_test::LogCapture cap;
  table.print();
  Strings out;
  for (const auto &r : cap.records()) {
    EXPECT_EQ(r.priority, 4);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // prefix is seven characters long, hence substr(7) below.
    EXPECT_EQ(r.text.rfind("[info] ", 0), 0u) << r.text;
    out.push_back(r.text.substr(7));
  }
  return out;
}

}  // namespace

// The grid counts include the header row and header column, so one row name and two column names
// give 2 by 3. A text row puts a space after each cell, the last included, making 3 + 3 = 6
// characters, while separators have only the two inner gaps: 3 + 2 = 5.
TEST(SimpleTable, EmptyTablePrintsHeaderAndSeparators) {
  LevelGuard level(4);
  SimpleTable table({"A"}, {"X", "Y"});
  EXPECT_EQ(table.rowCount(), 2);
  EXPECT_EQ(table.colCount(), 3);
  EXPECT_EQ(table.getWidths(), (std::vector<int32_t>{1, 1, 1}));
  EXPECT_EQ(table.getTotalWidth(), 3);
  EXPECT_EQ(printed(table), (Strings{"=====", "  X Y ", "- - -", "A     ", "====="}));
}

TEST(SimpleTable, MultiLineCellsAreLeftAlignedAndCentredVertically) {
  LevelGuard level(4);
  SimpleTable table({"A", "BB"}, {"X", "Y"});
  ASSERT_EQ(table.setCell("A", "Y", {"1", "22", "333"}), ODKResultSuccess);
  ASSERT_EQ(table.setCell("BB", "X", {"long"}), ODKResultSuccess);
  // Widths follow the cells only once printing recomputes them.
  EXPECT_EQ(table.getWidths(), (std::vector<int32_t>{2, 1, 1}));
  const Strings expected = {
      "===========",
      "   X    Y   ",
      "-- ---- ---",
      "        1   ",
      "A       22  ",
      "        333 ",
      "-- ---- ---",
      "BB long     ",
      "===========",
  };
  // Widths 2, 4 and 3 plus two gaps give the 11 characters of a separator. Row A is three lines
  // high because of its Y cell, so its one-line name gets one blank line above and one below.
  EXPECT_EQ(printed(table), expected);
  EXPECT_EQ(table.getWidths(), (std::vector<int32_t>{2, 4, 3}));
  EXPECT_EQ(table.getTotalWidth(), 9);
  // Printing works on copies: a second print gives the same text.
  EXPECT_EQ(printed(table), expected);
}

TEST(SimpleTable, RowWithoutLinesPrintsOnlyItsSeparators) {
  LevelGuard level(4);
  SimpleTable table({"A"}, {});  // the header row has no lines at all
  EXPECT_EQ(printed(table), (Strings{"=", "-", "A ", "="}));
}

// The table's lines are logged at priority 4, so a level of 5 drops them.
TEST(SimpleTable, NothingIsPrintedAboveInfoLevel) {
  LevelGuard level(5);
  SimpleTable table({"A"}, {"X"});
  ocu_test::LogCapture cap;
  table.print();
  EXPECT_TRUE(cap.records().empty());
}

TEST(SimpleTable, SetCellRefusesUnknownNamesAndKeepsTheGrid) {
  SimpleTable table({"A", "B"}, {"X", "Y"});
  ASSERT_EQ(table.setCell("B", "Y", {"v"}), ODKResultSuccess);
  // Index 0 holds the names, so B and Y, each second in its list, meet at (2, 2).
  EXPECT_EQ(table.getGridCell(2, 2), Strings{"v"});
  struct Case {
    const char *row;
    const char *col;
    const char *logged;
  } cases[] = {
      {"C", "Y", "row >= 0 && row < nRow"},
      {"", "X", "row >= 0 && row < nRow"},
      {"B", "Z", "col >= 0 && col < nCol"},
      {"B", "B", "col >= 0 && col < nCol"},  // a row name is not a column name
  };
  for (const Case &c : cases) {
    // A new capture for each case keeps an earlier case's message from satisfying the check.
    ocu_test::LogCapture cap;
    EXPECT_EQ(table.setCell(c.row, c.col, {"w"}), ODKResultCheckFailed) << c.row << c.col;
    EXPECT_TRUE(cap.contains(std::string("expression: '") + c.logged + "' failed!"))
        << c.row << "/" << c.col;
  }
  for (int i = 1; i < 3; ++i) {
    for (int j = 1; j < 3; ++j) {
      if (i != 2 || j != 2) {
        EXPECT_TRUE(table.getGridCell(i, j).empty()) << i << "," << j;
      }
    }
  }
  EXPECT_EQ(table.getGridCell(2, 2), Strings{"v"});
  EXPECT_EQ(table.getGridCell(0, 1), Strings{"X"});
  EXPECT_EQ(table.getGridCell(2, 0), Strings{"B"});
}

// The name lookup stops at the first match, so the second A row stays empty.
TEST(SimpleTable, SetCellTakesTheFirstOfDuplicateNames) {
  SimpleTable table({"A", "A"}, {"X"});
  ASSERT_EQ(table.setCell("A", "X", {"1"}), ODKResultSuccess);
  EXPECT_EQ(table.getGridCell(1, 1), Strings{"1"});
  EXPECT_TRUE(table.getGridCell(2, 1).empty());
}

// Short lines are padded on the right and long ones cut to the width. Blank lines are split above
// and below with an odd one going below: two lines in height 3 get none above and one below, in
// height 4 one each.
TEST(SimpleTable, Centerlize) {
  struct Case {
    Strings in;
    int width;
    int height;
    Strings out;
  } cases[] = {
      {{"ab"}, 4, 3, {"    ", "ab  ", "    "}},
      {{"a", "b"}, 1, 3, {"a", "b", " "}},
      {{"a", "b"}, 2, 4, {"  ", "a ", "b ", "  "}},
      {{"abcdef"}, 3, 1, {"abc"}},
      {{}, 2, 2, {"  ", "  "}},
      {{}, 1, 0, {}},
  };
  for (const Case &c : cases) {
    Strings lines = c.in;
    ASSERT_EQ(SimpleTable::centerlize(lines, c.width, c.height), ODKResultSuccess);
    EXPECT_EQ(lines, c.out) << c.width << "x" << c.height;
  }
}

TEST(SimpleTable, CenterlizeRefusals) {
  struct Case {
    int width;
    // The -1 case needs a signed comparison: converted to size_t, -1 would become huge and pass as
    // at least 2.
    int height;
    const char *logged;
  } cases[] = {
      {0, 3, "width > 0"},
      {-5, 3, "width > 0"},
      {2, 1, "height >= lines.size()"},
      {2, -1, "height >= lines.size()"},
  };
  for (const Case &c : cases) {
    Strings lines = {"ab", "cd"};
    ocu_test::LogCapture cap;
    EXPECT_EQ(SimpleTable::centerlize(lines, c.width, c.height), ODKResultCheckFailed);
    EXPECT_TRUE(cap.contains(std::string("expression: '") + c.logged + "' failed!"));
    EXPECT_EQ(lines, (Strings{"ab", "cd"}));
  }
}

// The lines are formatted without vsnprintf for the table's own formats; every kind of value
// must come out as vsnprintf writes it: rounding ties and near-ties at each precision, negative
// values that round to zero, values that are not floats, huge, infinite and not-a-number.
TEST(SimpleTable, AppendLineWritesWhatSnprintfWrites) {
  // 0.125 is an exact binary tie at two decimals, whereas 0.995 is stored slightly below its tie
  // and so prints as 0.99.
  std::vector<double> values = {0.0, -0.0, 0.125, 0.375, -0.125, 2.5, 0.05, 0.15, 0.25, 0.35,
                                0.0625, 1.0625, 0.004, -0.004, -0.0049, 0.995, 9.995, 99.995,
                                0.1, -1.0 / 3.0, 1e9, -1e9, 999999999.0, 1e20, 3.4e38,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<float>::denorm_min()};
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i) {
    // Floats of every exponent around the table's range, and short decimals.
    uint32_t bits = static_cast<uint32_t>(rng());
    // Keeps the sign and the 23 fraction bits and replaces the exponent field with 100 to 159.
    // With the bias of 127 this spans 2^-27 to 2^32, never a subnormal, infinity or NaN.
    bits = (bits & 0x807fffffu) | (static_cast<uint32_t>(100 + rng() % 60) << 23);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    values.push_back(f);
    // The cast to int comes before the subtraction so that it can go negative. The result runs
    // from -100.000 to 99.999, and a third decimal of 5 lands close to a tie for two-decimal
    // formats.
    values.push_back(static_cast<float>(static_cast<int>(rng() % 200000) - 100000) / 1000.0f);
  }
  const char *floatFormats[] = {"%.2f", "Yaw: %.2f", "x%5.1f,", "%5.2f", "%6.2f", "%.1f",
                                "%.0f", "%.3f", "%12.3f", "%.4f", "%-6.2f", "%+.2f", "%e"};
  for (const char *format : floatFormats) {
    for (double v : values) {
      char want[128];
      std::snprintf(want, sizeof want, format, v);
      Strings lines;
      SimpleTable::appendLine(lines, format, v);
      ASSERT_EQ(lines.at(0), want) << format << " of " << v;
    }
  }
  const int ints[] = {0, 7, -7, 12345, std::numeric_limits<int>::min(),
                      std::numeric_limits<int>::max()};
  for (int v : ints) {
    for (const char *format : {"%d", "(W:%dxH:%d)", "%5d|%3d"}) {
      char want[128];
      // "%d" ignores the extra argument. Dividing by -3 flips the sign and stays in range even for
      // the smallest int, whose own negation would overflow.
      std::snprintf(want, sizeof want, format, v, v / -3);
      Strings lines;
      SimpleTable::appendLine(lines, format, v, v / -3);
      ASSERT_EQ(lines.at(0), want) << format << " of " << v;
    }
  }
  // Mixed conversions, a literal percent, and lines cut at 127 characters mid-number.
  const std::string pad(120, '.');
  char want[4][128];
  std::snprintf(want[0], sizeof want[0], "%s %s %d%% %6.2f", "true", "false", 42, -3.25f);
  // The padding leaves 7 of the 127 characters. 12345.68 is cut to 12345.6, 1234567 just fits and
  // pushes out 89, and "ab" padded to 8 keeps its six spaces and the a.
  std::snprintf(want[1], sizeof want[1], "%s%.2f%.2f", pad.c_str(), 12345.678f, 1.5f);
  std::snprintf(want[2], sizeof want[2], "%s%d%d", pad.c_str(), 1234567, 89);
  std::snprintf(want[3], sizeof want[3], "%s%8s", pad.c_str(), "ab");
  Strings lines;
  SimpleTable::appendLine(lines, "%s %s %d%% %6.2f", "true", "false", 42, -3.25f);
  SimpleTable::appendLine(lines, "%s%.2f%.2f", pad.c_str(), 12345.678f, 1.5f);
  SimpleTable::appendLine(lines, "%s%d%d", pad.c_str(), 1234567, 89);
  SimpleTable::appendLine(lines, "%s%8s", pad.c_str(), "ab");
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i], want[i]) << i;
}

TEST(SimpleTable, AppendLineFormatsAndCutsAt127) {
  Strings lines;
  SimpleTable::appendLine(lines, "Yaw: %.2f", 30.0f);
  std::string longText(300, 'x');
  SimpleTable::appendLine(lines, "%s", longText.c_str());
  // Exactly 127 characters is the longest text kept whole. The temporary string lives until the
  // call returns, so its pointer stays valid.
  SimpleTable::appendLine(lines, "%s", std::string(127, 'y').c_str());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Yaw: 30.00");
  EXPECT_EQ(lines[1], std::string(127, 'x'));
  EXPECT_EQ(lines[2], std::string(127, 'y'));
}
