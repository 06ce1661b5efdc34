// Linked into every program of the sanitizer build. LeakSanitizer stops the
// process's threads with ptrace to look for leaks as the process ends,
// which cannot be done where the process is traced already (a test's
// strace) or is not dumpable (a set-user-ID start): the runtime then ends
// it with status 1 ("LeakSanitizer has encountered a fatal error") in
// place of its own. There the look is left out.
#include <fcntl.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

int __lsan_is_turned_off(void) {
  if (prctl(PR_GET_DUMPABLE) != 1) return 1;
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char status[4096];
  const ssize_t n = read(fd, status, sizeof status - 1);
  close(fd);
  if (n <= 0) return 0;
  status[n] = '\0';
  const char* tracer = strstr(status, "\nTracerPid:");
  if (!tracer) return 0;
  tracer += strlen("\nTracerPid:");
  while (*tracer == '\t' || *tracer == ' ') ++tracer;
  return *tracer != '0';
}
