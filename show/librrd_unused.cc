// Members of librrd's archive that the viewer never runs, kept out of
// tqshow by defining here what would pull them in (linked ahead of the
// archive). The viewer reads only RRD files under its statistics directory,
// through librrd's reentrant calls.
#include <rrd.h>
// A C header without the C++ guard.
extern "C" {
#include <rrd_client.h>
}

// librrd's fetch hands a source named "sql//..." to its libdbi reader, and
// that reader brings libdbi and libdl into every request.
extern "C" int rrd_fetch_fn_libdbi(const char* filename, int /*cf*/, time_t* /*start*/,
                                   time_t* /*end*/, unsigned long* /*step*/,
                                   unsigned long* /*ds_cnt*/, char*** /*ds_names*/,
                                   rrd_value_t** /*data*/) {
  static char fmt[] = "%s: not an RRD file";
  rrd_set_error(fmt, filename);
  return -1;
}

// Only the argument-vector calls (rrd_fetch, rrd_last) ask the cache
// daemon; the reentrant ones read the file. Its client would bring librrd's
// info and RPN code, and the maths library with them: here there is never a
// daemon, and those calls read the file as they do without one.
extern "C" int rrdc_connect(const char* /*addr*/) { return 0; }
extern "C" int rrdc_is_connected(const char* /*daemon_addr*/) { return 0; }
extern "C" time_t rrdc_last(const char* /*filename*/) {
  static char text[] = "no cache daemon in the viewer";
  rrd_set_error(text);
  return -1;
}
extern "C" int rrdc_fetch(const char* /*filename*/, const char* /*cf*/, time_t* /*start*/,
                          time_t* /*end*/, unsigned long* /*step*/, unsigned long* /*ds_cnt*/,
                          char*** /*ds_names*/, rrd_value_t** /*data*/) {
  static char text[] = "no cache daemon in the viewer";
  rrd_set_error(text);
  return -1;
}
