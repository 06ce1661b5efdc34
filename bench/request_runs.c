/* Runs programs as a web server runs a CGI program, one process per
 * request, and measures what each start costs: processor time (user and
 * system, from the kernel's own count for the child), page faults and wall
 * time. The programs take turns, run by run, in an order that alternates,
 * so that a change of the machine's load falls on all of them alike.
 *
 * usage: request_runs RUNS NAME=PROGRAM...
 * Each program gets this process's environment and standard output on
 * /dev/null. Prints one line per program:
 *   NAME cpu_us_median faults_mean wall_us_median failed_runs
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

#define WARMUP 5

struct prog {
  const char* name;
  char* path;
  double* cpu;
  double* wall;
  double faults;
  int failed;
};

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double median(double* v, int n) {
  qsort(v, n, sizeof *v, by_value);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* One run: 0 when the program ran and exited 0. */
static int run(struct prog* p, posix_spawn_file_actions_t* fa, double* cpu, double* wall,
               long* faults) {
  char* argv[] = {p->path, NULL};
  pid_t pid;
  int status;
  struct rusage ru;
  double t0 = now_us();
  if (posix_spawn(&pid, p->path, fa, NULL, argv, environ) != 0) return -1;
  if (wait4(pid, &status, 0, &ru) != pid) return -1;
  *wall = now_us() - t0;
  *cpu = ru.ru_utime.tv_sec * 1e6 + ru.ru_utime.tv_usec + ru.ru_stime.tv_sec * 1e6 +
         ru.ru_stime.tv_usec;
  *faults = ru.ru_minflt + ru.ru_majflt;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  int runs = argc > 2 ? atoi(argv[1]) : 0;
  int n = argc - 2;
  if (runs < 1) {
    fprintf(stderr, "usage: %s RUNS NAME=PROGRAM...\n", argv[0]);
    return 2;
  }
  struct prog* p = calloc(n, sizeof *p);
  for (int i = 0; i < n; ++i) {
    char* eq = strchr(argv[i + 2], '=');
    if (!eq) {
      fprintf(stderr, "%s: NAME=PROGRAM expected, not %s\n", argv[0], argv[i + 2]);
      return 2;
    }
    *eq = '\0';
    p[i].name = argv[i + 2];
    p[i].path = eq + 1;
    p[i].cpu = calloc(runs, sizeof(double));
    p[i].wall = calloc(runs, sizeof(double));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);

  for (int r = -WARMUP; r < runs; ++r) {
    for (int k = 0; k < n; ++k) {
      struct prog* q = &p[(r & 1) ? n - 1 - k : k];
      double cpu = 0, wall = 0;
      long faults = 0;
      int rc = run(q, &fa, &cpu, &wall, &faults);
      if (r < 0) continue;
      q->cpu[r] = cpu;
      q->wall[r] = wall;
      q->faults += faults;
      q->failed += rc != 0;
    }
  }
  for (int i = 0; i < n; ++i)
    printf("%s %.1f %.1f %.1f %d\n", p[i].name, median(p[i].cpu, runs), p[i].faults / runs,
           median(p[i].wall, runs), p[i].failed);
  return 0;
}
