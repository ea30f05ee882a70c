/*
 * Keeps the level that the log macros test, and ends the process on a failed assertion.
 */
#include "base/ocumend_log.h"

#include <cstdlib>

namespace ocu {

namespace {
int gDebugLevel = 1;
}

int debugLevel() { return gDebugLevel; }
void setDebugLevel(int level) { gDebugLevel = level; }

void fatalAssert(const char* cond, const char* file, int line, const char* func) {
  // abort need not flush stdio buffers.
  std::fflush(stdout);
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, cond);
  std::fflush(stderr);
  std::abort();
}

}  // namespace ocu
