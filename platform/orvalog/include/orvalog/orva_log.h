// Stand-in for the device's log library: one record per call, kept as priority, tag and text.
#pragma once
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVALOG_EXPORT __attribute__((visibility("default")))

// Writes one record. The sink is chosen by the environment variable ORVALOG_FILE:
// unset drops records, "-" writes to standard error, anything else appends to that file.
// Each record is one line "<priority> <tag> <text>" with the text's final newline removed.
ORVALOG_EXPORT int __o_android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
ORVALOG_EXPORT int __o_android_log_vprint(int priority, const char* tag, const char* format,
                                          va_list args);

// Test hook: when set, every record is also handed to the hook (text without final newline).
// Passing NULL removes it.
typedef void (*OrvaLogTestSink)(int priority, const char* tag, const char* text, void* user);
ORVALOG_EXPORT void orvaLogSetTestSink(OrvaLogTestSink sink, void* user);

#ifdef __cplusplus
}
#endif
