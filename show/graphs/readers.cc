#include "show/graphs/readers.h"

#include "show/out.h"

namespace tq::show {

RrdFile stat_file(const std::string&, const std::string&, const std::string&) { return {}; }
RrdFile stat_file_in(const std::string&, const std::string&, const std::string&,
                     const std::string&) {
  return {};
}
ValuePair rrd_getval(const RrdFile&, std::string_view, std::string_view) { return {}; }
std::string rrd_error() { return {}; }
ValueList rrd_getvalues(const RrdFile&, std::string_view) { return ValueList(6); }
std::optional<Html> rrd_lastupdate(const RrdFile&) { return {}; }
bool rrd_exists(const RrdFile&, Out&) { return false; }
bool rrd_exists(const RrdFile& f) { return rrd_exists(f, out()); }
ValueList rrd_getCPUvalues(const std::string&, std::string_view) { return ValueList(12); }
ValueList rrd_getDBUvalues(const std::string&, const std::string&, std::string_view) {
  return ValueList(12);
}
ValueList rrd_getDBWvalues(const std::string&, const std::string&, std::string_view) {
  return ValueList(9);
}
ValueList rrd_getDBRvalues(const std::string&, const std::string&, std::string_view) {
  return ValueList(12);
}
ValueList rrd_getDBIvalues(const std::string&, const std::string&, std::string_view) {
  return ValueList(9);
}
ValueList rrd_getcombined(const std::string&, const std::string&, const std::string&,
                          std::string_view) {
  return {};
}
Value rrd_getlast(const std::string&, const std::string&, const std::string&, int) { return {}; }
ValuePair rrd_getlast2(const std::string&, const std::string&, const std::string&) { return {}; }
Html statval(const StatvalRequest&) { return {}; }
Html short_db_info(int, const std::string&, const std::string&) { return {}; }
Bar statbar(const BarRequest&) { return {}; }

}  // namespace tq::show
