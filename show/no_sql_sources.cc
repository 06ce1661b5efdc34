// librrd's fetch hands a source named "sql//..." to its libdbi reader, and
// that reader brings libdbi and libdl into every request that links it. The
// viewer reads only RRD files under its statistics directory, so tqshow
// defines the reader in its place: linked ahead of librrd's archive, this
// keeps that member, and with it both libraries, out of the program.
#include <rrd.h>

extern "C" int rrd_fetch_fn_libdbi(const char* filename, int /*cf*/, time_t* /*start*/,
                                   time_t* /*end*/, unsigned long* /*step*/,
                                   unsigned long* /*ds_cnt*/, char*** /*ds_names*/,
                                   rrd_value_t** /*data*/) {
  static char fmt[] = "%s: not an RRD file";
  rrd_set_error(fmt, filename);
  return -1;
}
