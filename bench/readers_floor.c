/* The floor for bench_readers: the same reads through librrd in plain C.
 * For each file and each period: the last update, then a MAX fetch (row
 * before the last), a MAX fetch (largest known value), each over the
 * window that ends 5 seconds before the last update, and an AVERAGE fetch
 * over the graph's span ending at <now>, at the step of a graph <width>
 * pixels wide, consolidated to that step (the mean of the known values).
 *
 * usage: bench_readers_floor <dir> <rounds> <now> <width> <page>...
 * prints "<best ms a page> <sum of all values>" */
#include <math.h>
#include <rrd.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static const char *periods[4] = {"end-33h", "end-8d", "end-36d", "end-396d"};

static double read_one(const char *file, const char *cf, int max, const char *start) {
  rrd_time_value_t s_tv, e_tv;
  time_t s, e, last;
  unsigned long step = 1, ds = 0, i, rows, r;
  char **names = NULL, end_text[32];
  rrd_value_t *data = NULL;
  double sum = 0, v[2] = {0, 0};

  rrd_clear_error();
  last = rrd_last_r(file);
  if (last == -1) return 0;
  snprintf(end_text, sizeof end_text, "%ld", (long)(last - 5));
  rrd_clear_error();
  if (rrd_parsetime(end_text, &e_tv) || rrd_parsetime(start, &s_tv)) return 0;
  if (rrd_proc_start_end(&s_tv, &e_tv, &s, &e) == -1) return 0;
  if (rrd_fetch_r(file, cf, &s, &e, &step, &ds, &names, &data) != 0) return 0;
  rows = (unsigned long)((e - s) / (time_t)step);
  for (i = 0; i < ds && i < 2; ++i) {
    if (max) {
      for (r = 0; r < rows; ++r) {
        double x = data[r * ds + i];
        if (!isnan(x) && x > v[i]) v[i] = x;
      }
    } else if (rows > 0) {
      double x = data[(rows > 1 ? rows - 2 : 0) * ds + i];
      v[i] = isnan(x) ? 0 : x;
    }
    sum += v[i];
  }
  for (i = 0; i < ds; ++i) rrd_freemem(names[i]);
  rrd_freemem(names);
  rrd_freemem(data);
  return sum;
}

/* "now<offset>" at the time now, as rrdtool graph reads it. */
static time_t now_offset(const rrd_time_value_t *o, time_t now) {
  struct tm t;
  localtime_r(&now, &t);
  t.tm_isdst = -1;
  t.tm_mday += o->tm.tm_mday;
  t.tm_mon += o->tm.tm_mon;
  t.tm_year += o->tm.tm_year;
  return mktime(&t) + o->offset;
}

/* The mean of the known values over the graph's span. */
static double graph_mean(const char *file, const char *start, time_t now, long width) {
  rrd_time_value_t o, zero = {0};
  time_t s, e;
  unsigned long want, step, ds = 0, i, f;
  long rows, first = 0, r;
  char **names = NULL;
  rrd_value_t *data = NULL;
  double sum = 0;

  rrd_clear_error();
  if (rrd_parsetime(start, &o)) return 0;
  s = now_offset(&o, now);
  e = now_offset(&zero, now);
  want = step = (unsigned long)((e - s) / width);
  if (rrd_fetch_r(file, "AVERAGE", &s, &e, &step, &ds, &names, &data) != 0) return 0;
  rows = (long)((e - s) / (time_t)step);
  f = step < want ? (want + step - 1) / step : 1;
  if (f > 1) {
    long run = (long)(step * f), off = (long)(s % run);
    if (off) {
      first = (long)f - off / (long)step;
      rows -= first;
    }
    rows -= (long)(e % run) / (long)step;
  }
  for (i = 0; i < ds && i < 2; ++i) {
    double total = 0;
    long n = 0;
    for (r = 0; r + (long)f <= rows; r += (long)f) {
      double bin = 0;
      unsigned long k, known = 0;
      for (k = 0; k < f; ++k) {
        double x = data[(unsigned long)(first + r + (long)k) * ds + i];
        if (!isnan(x)) {
          bin += x;
          ++known;
        }
      }
      if (known && isfinite(bin / known)) {
        total += bin / known;
        ++n;
      }
    }
    if (n) sum += total / n;
  }
  for (i = 0; i < ds; ++i) rrd_freemem(names[i]);
  rrd_freemem(names);
  rrd_freemem(data);
  return sum;
}

int main(int argc, char **argv) {
  int rounds, n, p, k;
  double best = 1e300, sum = 0;
  char path[4096];
  time_t now;
  long width;
  if (argc < 6) return 2;
  rounds = atoi(argv[2]);
  now = (time_t)atol(argv[3]);
  width = atol(argv[4]);
  for (n = 0; n < rounds; ++n) {
    struct timespec t0, t1;
    double ms;
    sum = 0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (p = 5; p < argc; ++p) {
      snprintf(path, sizeof path, "%s/%s.rrd", argv[1], argv[p]);
      for (k = 0; k < 4; ++k) {
        sum += read_one(path, "MAX", 0, periods[k]);
        sum += read_one(path, "MAX", 1, periods[k]);
        sum += graph_mean(path, periods[k], now, width);
      }
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    ms = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
    if (ms < best) best = ms;
  }
  printf("%.6f %.9g\n", best, sum);
  return 0;
}
