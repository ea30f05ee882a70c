/*
 * Formats a record once, then hands the text to the test hook, if set, and to the sink named by
 * ORVALOG_FILE. Both logging entry points end in logRecord, the variadic one by way of the va_list
 * one, whose catch turns exceptions into -1.
 */
#include "orvalog/orva_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
OrvaLogTestSink gSink = nullptr;
void* gSinkUser = nullptr;
}  // namespace

extern "C" void orvaLogSetTestSink(OrvaLogTestSink sink, void* user) {
  gSink = sink;
  gSinkUser = user;
}

namespace {
int logRecord(int priority, const char* tag, const char* format, va_list args) {
  const char* target = std::getenv("ORVALOG_FILE");
  // With neither hook nor sink the formatting is skipped; an empty variable counts as unset.
  if (gSink == nullptr && (target == nullptr || target[0] == '\0')) return 0;

  char stackBuf[1024];
  va_list copy;
  // The first pass consumes the copy, leaving args unread for a second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(stackBuf, sizeof stackBuf, format ? format : "", copy);
  va_end(copy);
  if (n < 0) return -1;
  std::string text;
  // n excludes the terminating zero: 1023 still fits, while 1024 needs a second pass into 1025
  // bytes, cut back to 1024. A null format gives n = 0, so that pass never sees it.
  if (static_cast<size_t>(n) < sizeof stackBuf) {
    text.assign(stackBuf, static_cast<size_t>(n));
  } else {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(n));
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const char* t = tag ? tag : "";

  if (gSink != nullptr) gSink(priority, t, text.c_str(), gSinkUser);
  if (target == nullptr || target[0] == '\0') return 0;
  if (std::strcmp(target, "-") == 0) {
    std::fprintf(stderr, "%d %s %s\n", priority, t, text.c_str());
    return 0;
  }
  FILE* f = std::fopen(target, "a");
  if (f == nullptr) return -1;
  std::fprintf(f, "%d %s %s\n", priority, t, text.c_str());
  std::fclose(f);
  return 0;
}
}  // namespace

// Logging never fails its caller: a record that cannot be formatted (no memory) is lost.
extern "C" int __o_android_log_vprint(int priority, const char* tag, const char* format,
                                      va_list args) {
  try {
    return logRecord(priority, tag, format, args);
  } catch (...) {
    return -1;
  }
}

extern "C" int __o_android_log_print(int priority, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = __o_android_log_vprint(priority, tag, format, args);
  va_end(args);
  return r;
}
