/*
 * Checks where log records go: to the file named by ORVALOG_FILE, to standard error when it is
 * "-", or to a capture object within the test. Each record becomes one line of priority, tag and
 * formatted text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "orvalog/orva_log.h"
#include "qal/qal_utils.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

TEST(OrvaLog, FileSinkWritesOneLinePerRecordWithoutFinalNewline) {
  const ocu_test::UniqueTempDir tmp("orvalog_sink");
  const std::string path = tmp.file("log.txt");
  setenv("ORVALOG_FILE", path.c_str(), 1);
  __o_android_log_print(4, "[Ocumend]", "%s value %d\n", "[info]", 7);
  qalAndroidLogPrint(6, "ALGOBASE", "[%s:%d] oops", "x.cpp", 3);
  unsetenv("ORVALOG_FILE");
  // Logged with the variable unset, so it must leave no third line; the setting therefore cannot
  // be fixed at the first call.
  __o_android_log_print(4, "T", "dropped\n");
  std::ifstream in(path);
  std::string l1, l2, l3;
  std::getline(in, l1);
  std::getline(in, l2);
  EXPECT_EQ(l1, "4 [Ocumend] [info] value 7");
  EXPECT_EQ(l2, "6 ALGOBASE [x.cpp:3] oops");
  EXPECT_FALSE(std::getline(in, l3));
}

TEST(OrvaLog, DashSendsRecordsToStandardError) {
  setenv("ORVALOG_FILE", "-", 1);
  ::testing::internal::CaptureStderr();
  __o_android_log_print(3, "[Ocumend]", "%s first\n", "[debug]");
  // This message has no newline of its own, yet the expected output ends its line like the first.
  __o_android_log_print(6, "[Ocumend]", "second");
  unsetenv("ORVALOG_FILE");
  __o_android_log_print(4, "T", "dropped\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "3 [Ocumend] [debug] first\n6 [Ocumend] second\n");
  // A name that is not "-" is a file, not standard error.
  EXPECT_FALSE(std::ifstream("-").good());
}

TEST(OrvaLog, TestSinkSeesLongRecords) {
  ocu_test::LogCapture cap;
  std::string big(5000, 'a');
  __o_android_log_print(3, "tag", "%s\n", big.c_str());
  ASSERT_EQ(cap.records().size(), 1u);
  EXPECT_EQ(cap.records()[0].priority, 3);
  EXPECT_EQ(cap.records()[0].tag, "tag");
  // All 5000 characters must arrive, without the newline from the format.
  EXPECT_EQ(cap.records()[0].text, big);
}
