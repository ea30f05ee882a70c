/* Test fixture: preloaded in front of the C library, it holds the program in fsync() when the
 * file synced is a temporary one (its name starts with a dot) whose name contains
 * OCU_HOLD_TARGET (any, without it): that file is then completely written and about to be
 * renamed into place. The shim writes the temporary file's path into the file OCU_HOLD_MARK and
 * sleeps OCU_HOLD_SECONDS (default 60) before syncing. A test waits for the mark, finds the
 * temporary file beside the destination, and sends a signal. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

__attribute__((visibility("default"))) int fsync(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  const char* mark = getenv("OCU_HOLD_MARK");
  const char* target = getenv("OCU_HOLD_TARGET");
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = mark ? readlink(link, path, sizeof path - 1) : -1;
  if (n > 0) {
    path[n] = '\0';
    const char* slash = strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    if (base[0] == '.' && (!target || strstr(base, target))) {
      const char* s = getenv("OCU_HOLD_SECONDS");
      const int seconds = s ? atoi(s) : 60;
      const int out = open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        ssize_t ignored = write(out, path, strlen(path));
        (void)ignored;
        close(out);
      }
      for (int i = 0; i < seconds * 10; ++i) {
        struct timespec t = {0, 100 * 1000 * 1000};
        nanosleep(&t, NULL);
      }
    }
  }
  return real(fd);
}
