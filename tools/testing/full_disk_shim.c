/* Test fixture: preloaded in front of the C library, it makes the directory OCU_FULL_DIR (an
 * absolute path) behave as a file system with OCU_FULL_BYTES bytes left: writes to files under
 * it take what still fits and then fail with ENOSPC, as on a full disk. Writes anywhere else go
 * through untouched. Both ways the programs write are covered: write(2), which the tool's own
 * files go through, and fwrite, which the library's dumps go through (stdio's own flushing is
 * not seen, so the bytes are counted as fwrite takes them). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The build hides symbols by default; these two must be seen to stand in front of the C
 * library's. */
#define SHIM_EXPORT __attribute__((visibility("default")))

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int ready;
static const char* fullDir;
static unsigned long long left;

static void setUp(void) {
  if (ready) return;
  ready = 1;
  const char* dir = getenv("OCU_FULL_DIR");
  const char* bytes = getenv("OCU_FULL_BYTES");
  if (!dir || dir[0] != '/' || !bytes) return;
  fullDir = dir;
  left = strtoull(bytes, NULL, 10);
}

static int underFullDir(int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  const size_t d = strlen(fullDir);
  return strncmp(path, fullDir, d) == 0 && (path[d] == '/' || path[d] == '\0');
}

/* How many of `want` bytes for fd fit, in whole units of `unit` bytes; they are taken from
 * what is left. */
static size_t fitting(int fd, size_t want, size_t unit) {
  pthread_mutex_lock(&lock);
  setUp();
  size_t fit = want;
  if (fullDir && underFullDir(fd)) {
    if (fit > left) fit = (size_t)left / unit * unit;
    left -= fit;
  }
  pthread_mutex_unlock(&lock);
  return fit;
}

SHIM_EXPORT ssize_t write(int fd, const void* data, size_t n) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const size_t fit = fitting(fd, n, 1);
  if (fit == 0 && n > 0) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, data, fit);
}

SHIM_EXPORT size_t fwrite(const void* data, size_t size, size_t count, FILE* f) {
  static size_t (*real)(const void*, size_t, size_t, FILE*);
  if (!real) real = (size_t(*)(const void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fwrite");
  if (size == 0 || count == 0 || count > SIZE_MAX / size) return real(data, size, count, f);
  const size_t items = fitting(fileno(f), size * count, size) / size;
  const size_t done = items > 0 ? real(data, size, items, f) : 0;
  if (items < count) errno = ENOSPC;
  return done;
}
