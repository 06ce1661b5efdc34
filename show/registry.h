// The page registries: every host and database page key with the record
// from which the pages, graphs and legends present it.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config/config.h"
#include "common/config/hostsettings.h"
#include "show/escape.h"

namespace tq::show {

struct PageRecord {
  std::string title;
  Html pagetop;  // may hold markup; names from the configuration are escaped
  std::string options;
  std::string unscaled;
  bool multi_rrd = false;  // a combined page (show/graphs/combined.cc)
  std::optional<long long> maxbytes, maxbytes1, maxbytes2, kilo;
  std::string ylegend, shortlegend, legendi, legendo, legend1, legend2;
  std::string format, ygrid;

  bool has_option(std::string_view word) const;
};

// The factor by which a page of one file shows the values its file holds,
// in its graph and in its legends alike: 60 for perminute, else 3600 for
// perhour, else 1.
inline int value_scale(const PageRecord& rec) {
  if (rec.has_option("perminute")) return 60;
  if (rec.has_option("perhour")) return 3600;
  return 1;
}

// Keys beginning with "_" are live reports without a file.
inline bool is_live_report_key(const std::string& key) {
  return !key.empty() && key[0] == '_';
}

// The host registry for one host: the fixed rows, the units of its OS type,
// and two rows per interface of `ifs` and per file system of `fss`.
std::optional<PageRecord> host_page_parameters(const HostSettings& host, const std::string& page);
// Every key of that registry, in the order the rows are formed: the fixed
// rows first, then those of the interfaces and file systems.
std::vector<std::string> host_page_keys(const HostSettings& host);
// The number of fixed rows, live reports included: the keys every host has.
int host_fixed_page_count();

// The items of the host's `ifs` and `fss` that have pages, in written order.
std::vector<std::string> host_interfaces(const HostSettings& host);
std::vector<std::string> host_mounts(const HostSettings& host);

// The fixed database registry: the stored targets of common/store/dbtargets.cc,
// the combined pages and the live reports.
std::optional<PageRecord> db_page_parameters(const std::string& page);
std::vector<std::string> db_page_keys();

// The RRD files that a combined page reads (show/graphs/combined.cc), in
// read order; empty for any other key.
std::vector<std::string> combined_files(const std::string& page);

}  // namespace tq::show
