// Logging, check-and-log, result codes and fatal assertions shared by the whole library.
//
// Every message exists as two literal format texts: the Android one ("%s " + text, filled
// with the level word) and the standard-output one ("%s %s " + text, filled with the tag and
// the level word). A hidden message costs one integer comparison: the level test comes before
// any argument is evaluated.
#pragma once

#include <cstdio>

#include "ntiBase/nti_result.h"
#include "orvalog/orva_log.h"

namespace ocu {

// Process-wide debug level; 1 before any initialisation, smaller means more output.
int debugLevel();
void setDebugLevel(int level);

constexpr int kLevelVerbose = 2;
constexpr int kLevelDebug = 3;
constexpr int kLevelInfo = 4;
constexpr int kLevelError = 6;

// Ends the process with a report naming file, line, function and condition. Active in every
// build type: these guard preconditions that only a broken caller can violate.
[[noreturn]] void fatalAssert(const char* cond, const char* file, int line, const char* func);

}  // namespace ocu

#define OCU_TAG "[Ocumend]"

// Text must begin with "%s " (the level word's place) and end in "\n".
#define OCU_LOG_AT(threshold, prio, word, fmt, ...)                                   \
  do {                                                                                \
    if (::ocu::debugLevel() <= (threshold)) {                                         \
      __o_android_log_print((prio), OCU_TAG, fmt, word, ##__VA_ARGS__);               \
      std::printf("%s " fmt, OCU_TAG, word, ##__VA_ARGS__);                           \
    }                                                                                 \
  } while (0)

#define OCU_LOGV(fmt, ...) OCU_LOG_AT(::ocu::kLevelVerbose, 2, "[verbo]", fmt, ##__VA_ARGS__)
#define OCU_LOGD(fmt, ...) OCU_LOG_AT(::ocu::kLevelDebug, 3, "[debug]", fmt, ##__VA_ARGS__)
#define OCU_LOGI(fmt, ...) OCU_LOG_AT(::ocu::kLevelInfo, 4, "[info]", fmt, ##__VA_ARGS__)
#define OCU_LOGE(fmt, ...) OCU_LOG_AT(::ocu::kLevelError, 6, "[error]", fmt, ##__VA_ARGS__)

#define OCU_LOG_FAILED_EXPR(text) \
  OCU_LOGE("%s expression: '%s' failed! (%s:%d)\n", text, __FILE__, __LINE__)

// Check-and-log: on a false condition, log its source text and return `code`.
#define OCU_CHECK_RET(cond, code)   \
  do {                              \
    if (!(cond)) {                  \
      OCU_LOG_FAILED_EXPR(#cond);   \
      return (code);                \
    }                               \
  } while (0)

// For a condition on an input of a result-code function.
#define OCU_CHECK(cond) OCU_CHECK_RET(cond, ODKResultCheckFailed)

// For predicates: log and return false.
#define OCU_CHECK_BOOL(cond) OCU_CHECK_RET(cond, false)

// Hands a callee's nonzero code up unchanged, logging "ret<Step> == ODKResultSuccess". The
// argument is evaluated once, so a call may be passed as well as a variable.
#define OCU_RETURN_IF_ERROR(retVar)                            \
  do {                                                         \
    const auto ocuRetOnce_ = (retVar);                         \
    if (!(ocuRetOnce_ == ODKResultSuccess)) {                  \
      OCU_LOG_FAILED_EXPR(#retVar " == ODKResultSuccess");     \
      return ocuRetOnce_;                                      \
    }                                                          \
  } while (0)

// "%s wrong <name>.size(=%lu)! (%s:%d)\n" and return 3 when a container's size is not n.
#define OCU_CHECK_SIZE(container, n)                                                    \
  do {                                                                                  \
    if ((container).size() != static_cast<size_t>(n)) {                                 \
      OCU_LOGE("%s wrong " #container ".size(=%lu)! (%s:%d)\n",                         \
               static_cast<unsigned long>((container).size()), __FILE__, __LINE__);     \
      return ODKResultCheckFailed;                                                      \
    }                                                                                   \
  } while (0)

#define OCU_ASSERT(cond)                                                        \
  do {                                                                          \
    if (!(cond)) ::ocu::fatalAssert(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__); \
  } while (0)
