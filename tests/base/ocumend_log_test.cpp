/*
 * Checks that OCU_RETURN_IF_ERROR evaluates its expression once, returns a failing code to the
 * caller with one log line, and lets a success go on silently. step() counts its calls, and
 * handUp() wraps it in the macro.
 */
#include "base/ocumend_log.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"

namespace {

int calls = 0;

int step(int code) {
  ++calls;
  return code;
}

int handUp(int code) {
  OCU_RETURN_IF_ERROR(step(code));
  return -7;  // reached only after a success
}

}  // namespace

TEST(ReturnIfError, EvaluatesOnceAndHandsTheCodeUpWithItsText) {
  const int saved = ocu::debugLevel();
  // The level outlives the test, so the saved one is put back at the end.
  ocu::setDebugLevel(1);
  struct Case {
    int code, result;
    bool logged;
  } cases[] = {{ODKResultSuccess, -7, false}, {ODKResultNoMemory, 5, true}, {-1, -1, true}};
  for (const Case& c : cases) {
    ocu_test::LogCapture logs;
    calls = 0;
    EXPECT_EQ(handUp(c.code), c.result) << c.code;
    EXPECT_EQ(calls, 1) << c.code;
    ASSERT_EQ(logs.texts().size(), c.logged ? 1u : 0u) << c.code;
    if (c.logged) {
      const std::string text = logs.texts()[0];
      // Searching backwards from position 0 makes this a prefix test.
      EXPECT_EQ(text.rfind("[error] expression: 'step(code) == ODKResultSuccess' failed! (", 0), 0u)
          << text;
      EXPECT_NE(text.find("ocumend_log_test.cpp:"), std::string::npos) << text;
    }
  }
  ocu::setDebugLevel(saved);
}
