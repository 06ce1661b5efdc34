/* The floor of a tqdbrrd run: the same updates of a database's RRD files,
 * one rrd_update_r each, by a plain C program linked to librrd as tqdbrrd
 * is, with nothing judged, read or logged around them.
 *   bench_dbrrd_floor <dir> <file name> <values> [<file name> <values>]...
 * Exits 1 where an update failed. */
#include <rrd.h>
#include <stdio.h>
#include <time.h>

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    fputs("usage: bench_dbrrd_floor <dir> <file name> <values>...\n", stderr);
    return 2;
  }
  const long now = (long)time(NULL);
  int failed = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    char path[4096], text[1024];
    snprintf(path, sizeof path, "%s/%s", argv[1], argv[i]);
    snprintf(text, sizeof text, "%ld:%s", now, argv[i + 1]);
    const char* args[] = {text};
    rrd_clear_error();
    if (rrd_update_r(path, NULL, 1, args) != 0) {
      fprintf(stderr, "bench_dbrrd_floor: %s: %s\n", path, rrd_get_error());
      failed = 1;
    }
  }
  return failed;
}
