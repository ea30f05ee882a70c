/*
 * Forwards a variadic log call to the log library's va_list form and returns its result unchanged.
 */
#include <cstdarg>

#include "orvalog/orva_log.h"
#include "qal/qal_utils.h"

extern "C" int qalAndroidLogPrint(int priority, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = __o_android_log_vprint(priority, tag, format, args);
  va_end(args);
  return r;
}
