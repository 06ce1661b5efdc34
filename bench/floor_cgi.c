/* The floor for the viewer benchmark: a minimal CGI program linked with
 * librrd's archive that prints a fixed not-found response of PAGE_LEN bytes
 * of body, with the same header lines. Built with -DNO_RRD it is the bare C
 * program, for reference; with -DFOUND it answers as a found page would
 * (no Status line); with -DREADING it also carries librrd's reading calls,
 * as the viewer does (the reading floor, a reference line only). */
#ifndef NO_RRD
#include <rrd.h>
#endif
#include <stdio.h>
#include <string.h>
#include <time.h>

#ifndef PAGE_LEN
#define PAGE_LEN 1596
#endif

#ifdef READING
/* Linked, never called: what a reading viewer carries. */
void* volatile reading_calls[] = {(void*)rrd_fetch_r, (void*)rrd_last_r, (void*)rrd_lastupdate_r};
#endif

int main(void) {
  static char body[PAGE_LEN + 1];
  char date[64], expires[64];
  time_t now = time(NULL), later = now + 300;
  struct tm tm;

#ifndef NO_RRD
  rrd_clear_error();
#endif
  strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&now, &tm));
  strftime(expires, sizeof expires, "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&later, &tm));
  memset(body, 'x', PAGE_LEN);
#ifndef FOUND
  fputs("Status: 404 Not Found\n", stdout);
#endif
  printf("Content-Type: text/html; charset=iso-8859-1\n"
         "Pragma: no-cache\nCache-Control: no-cache\nDate: %s\nExpires: %s\n\n",
         date, expires);
  fwrite(body, 1, PAGE_LEN, stdout);
  return 0;
}
