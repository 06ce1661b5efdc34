/*
 * Checks the tables that describe the viewer's pages: which page keys a host has, and which
 * titles, units, limits and options belong to each key. The host tests parse a small configuration
 * text, read one host's settings from it, and pass these either to the function that lists the
 * keys or to the one that looks up a single key's record. The database tests look keys up
 * directly, with no configuration. Lookups return an empty result for a key that is not known, so
 * refused keys are tested as false.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/config/config.h"
#include "show/registry.h"

namespace tq::show {
namespace {

// A parse failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns
// a value. The test then goes on with an empty Config instead of reading an optional that holds
// nothing.
Config cfg(const std::string& text) {
  ReadResult r = parse_config_text(text, "test.ini");
  EXPECT_TRUE(r.config.has_value()) << text;
  return r.config ? *r.config : Config();
}

// The host pages the viewer has always had; a page added later may take
// its row anywhere among them.
const char* const kHostPages[] = {
    "_info",  "_ulist",   "_ps",     "uptime",  "users",     "load",    "cpu",
    "cpuusr", "cpusys",   "cpuwio",  "memory",  "swap",      "io",      "paging",
    "swapping", "process", "cswitch", "semaphore", "message", "network", "neterrs"};

TEST(HostRegistry, FixedKeys) {
  Config c = cfg("[h]\n");
  const std::vector<std::string> keys = host_page_keys(read_host_settings(c, "h"));
  EXPECT_EQ(keys.size(), static_cast<size_t>(host_fixed_page_count()))
      << "keys of a host without interfaces and file systems: the fixed rows alone";
  // A set drops duplicates, so its size equals the list's size only if no key occurs twice.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size())
      << "a key of two rows";
  for (const char* k : kHostPages)
    EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k << ": page lost";
  for (const auto& k : keys) {
    auto p = host_page_parameters(read_host_settings(c, "h"), k);
    // ASSERT ends the test here because the next lines dereference the record.
    ASSERT_TRUE(p) << k;
    EXPECT_FALSE(p->title.empty()) << k;
    // Holds in both directions: a live report has no graph options, and a key that is not a live
    // report must have some.
    EXPECT_EQ(is_live_report_key(k), p->options.empty()) << k;
  }
  // A database key is unknown to a host, and a host key must match exactly: neither another letter
  // case nor a trailing space is forgiven.
  EXPECT_FALSE(host_page_parameters(read_host_settings(c, "h"), "dbsize"));
  EXPECT_FALSE(host_page_parameters(read_host_settings(c, "h"), "Load"));
  EXPECT_FALSE(host_page_parameters(read_host_settings(c, "h"), "load "));
}

TEST(HostRegistry, Records) {
  Config c = cfg("[h]\n");
  auto cpu = host_page_parameters(read_host_settings(c, "h"), "cpu");
  EXPECT_TRUE(cpu->multi_rrd);
  EXPECT_EQ(cpu->maxbytes, 100);
  EXPECT_EQ(cpu->unscaled, "dwmy");
  EXPECT_TRUE(cpu->legendi.empty() && cpu->legend1.empty());
  auto ps = host_page_parameters(read_host_settings(c, "h"), "_ps");
  EXPECT_EQ(ps->title, "UNIX process list");
  EXPECT_TRUE(ps->pagetop.empty() && ps->options.empty() && !ps->maxbytes);
  auto mem = host_page_parameters(read_host_settings(c, "h"), "memory");
  EXPECT_EQ(mem->kilo, 1024);
  EXPECT_EQ(mem->maxbytes, 2000000000000LL);
  // Options are compared as whole words, so "thicko" in the list does not count as "thick".
  EXPECT_TRUE(mem->has_option("thicko"));
  EXPECT_FALSE(mem->has_option("thick"));
  auto load = host_page_parameters(read_host_settings(c, "h"), "load");
  EXPECT_EQ(load->format, "%.2f");
  EXPECT_EQ(load->legendi, "5-min:");
  auto up = host_page_parameters(read_host_settings(c, "h"), "uptime");
  EXPECT_EQ(up->legendo, ":");
  EXPECT_TRUE(up->has_option("single_value") && up->has_option("time"));
  EXPECT_EQ(combined_files("cpu"), (std::vector<std::string>{"cpusys", "cpuusr", "cpuwio"}));
}

// The units depend on the host's ostype. Letter case is ignored, so "LiNuX" gets the Linux units,
// but a trailing space is not: "linux " gets the same units as unixware, with paging in pg/s
// instead of blk/s.
TEST(HostRegistry, OsUnits) {
  struct Case {
    const char* ostype;
    const char* io;
    const char* paging;
    const char* swapping;
  };
  const Case cases[] = {
      {"LiNuX", "blk/s", "blk/s", "pg/s"}, {"solaris", "blk/s", "pg/s", "blk/s"},
      {"AIX", "KB/s", "pg/s", "pg/s"},     {"unixware", "blk/s", "pg/s", "pg/s"},
      {"linux ", "blk/s", "pg/s", "pg/s"},
  };
  for (const auto& c : cases) {
    Config ini = cfg(std::string("[h]\nostype=") + c.ostype + "\n");
    EXPECT_EQ(host_page_parameters(read_host_settings(ini, "h"), "io")->shortlegend, c.io) << c.ostype;
    EXPECT_EQ(host_page_parameters(read_host_settings(ini, "h"), "paging")->shortlegend, c.paging) << c.ostype;
    EXPECT_EQ(host_page_parameters(read_host_settings(ini, "h"), "swapping")->shortlegend, c.swapping) << c.ostype;
  }
}

TEST(HostRegistry, InterfacesAndFileSystems) {
  Config c = cfg("[h]\nifs=eth0, eth1;lo\nfss=/ /var /usr/local\n[other]\nifs=wlan0\n");
  std::vector<std::string> keys = host_page_keys(read_host_settings(c, "h"));
  // Must stop the test if it fails, as stepping past the fixed rows in a shorter list would run
  // beyond its end.
  ASSERT_GE(keys.size(), static_cast<size_t>(host_fixed_page_count()));
  // The rows of the lists follow the fixed ones.
  std::vector<std::string> extra(keys.begin() + host_fixed_page_count(), keys.end());
  // The order counts here: interfaces come before file systems, and each item gives its two keys
  // side by side. Comma, semicolon and space all separate items. Each "/" of a mount point becomes
  // "%", so "/" gives "fs%" and "/usr/local" gives "fs%usr%local".
  EXPECT_EQ(extra, (std::vector<std::string>{"if_eth0", "iferr_eth0", "if_eth1", "iferr_eth1",
                                              "if_lo", "iferr_lo", "fs%", "in%", "fs%var",
                                              "in%var", "fs%usr%local", "in%usr%local"}));
  auto if1 = host_page_parameters(read_host_settings(c, "h"), "if_eth1");
  EXPECT_EQ(if1->title, "network traffic on eth1");
  EXPECT_EQ(if1->pagetop.str(), "Traffic on the network interface <b>eth1</b>");
  EXPECT_EQ(if1->legend2, "transmitted on eth1");
  auto err = host_page_parameters(read_host_settings(c, "h"), "iferr_lo");
  EXPECT_EQ(err->options, "gauge,integer,areai");
  auto fs = host_page_parameters(read_host_settings(c, "h"), "fs%usr%local");
  // Titles and legends show the mount point with its slashes, not the "%" form used in the key.
  EXPECT_EQ(fs->title, "space on /usr/local");
  EXPECT_EQ(fs->ylegend, "/usr/local space");
  EXPECT_EQ(fs->kilo, 1024);
  EXPECT_EQ(fs->pagetop.str(), " &nbsp; <b>/usr/local</b> filesystem space utilization");
  auto in = host_page_parameters(read_host_settings(c, "h"), "in%");
  EXPECT_EQ(in->title, "inodes on /");
  EXPECT_EQ(in->maxbytes, 100000000000LL);
  EXPECT_FALSE(host_page_parameters(read_host_settings(c, "h"), "if_wlan0"));  // another host's interface
  EXPECT_FALSE(host_page_parameters(read_host_settings(c, "h"), "if_eth2"));
  // The key of /var is "fs%var"; the spelling with a slash is not accepted in its place.
  EXPECT_FALSE(host_page_parameters(read_host_settings(c, "h"), "fs/var"));
}

TEST(HostRegistry, HostileListItems) {
  // Interface items that could leave the host's directory never form keys; a
  // mount point forms its keys as the gatherer forms its files ("/" becomes
  // "%", so ".." is only part of a name); markup reaches the heading escaped.
  Config c = cfg("[h]\nifs=../x a/b . .. <b>\nfss=/a/../b relative /ok\n");
  std::vector<std::string> keys = host_page_keys(read_host_settings(c, "h"));
  ASSERT_GE(keys.size(), static_cast<size_t>(host_fixed_page_count()));
  std::set<std::string> extra(keys.begin() + host_fixed_page_count(), keys.end());
  // Of the five interface items only "<b>" is left, and "relative" gives no keys because it does
  // not begin with a slash. The key holds the markup unescaped. Comparing sets leaves the order
  // open.
  EXPECT_EQ(extra, (std::set<std::string>{"if_<b>", "iferr_<b>", "fs%ok", "in%ok", "fs%a%..%b",
                                          "in%a%..%b"}));
  EXPECT_EQ(host_page_parameters(read_host_settings(c, "h"), "if_<b>")->pagetop.str(),
            "Traffic on the network interface <b>&lt;b&gt;</b>");
  // The length 7 keeps the NUL byte after the six characters of "if_<b>". A comparison that
  // stopped at the NUL would wrongly find the page.
  EXPECT_FALSE(host_page_parameters(read_host_settings(c, "h"), std::string("if_<b>\0", 7)));
}

TEST(HostRegistry, EmptyOrZeroListsAndDefaultSection) {
  EXPECT_EQ(host_page_keys(read_host_settings(cfg("[h]\nifs=0\nfss=\n"), "h")).size(),
            static_cast<size_t>(host_fixed_page_count()))
      << "keys of a host whose ifs is 0 and fss empty: the fixed rows alone";
  // A host without a section of its own reads :default:.
  Config d = cfg("[:default:]\nifs=eth9\n[h]\n");
  EXPECT_TRUE(host_page_parameters(read_host_settings(d, "nosection"), "if_eth9"));
}

TEST(HostRegistry, RecordsAreCopies) {
  Config c = cfg("[h]\n");
  auto a = host_page_parameters(read_host_settings(c, "h"), "cpuusr");
  // Changes only this caller's record; the second lookup must still give 100, so a page may adjust
  // its record without affecting later ones.
  a->maxbytes = 6000;
  EXPECT_EQ(host_page_parameters(read_host_settings(c, "h"), "cpuusr")->maxbytes, 100);
}

TEST(DbRegistry, KeysMatchWhole) {
  EXPECT_FALSE(db_page_parameters("DBSIZE"));
  EXPECT_FALSE(db_page_parameters("dbsize "));
  // The two registries are separate: "load" and "_info" are host pages and unknown here.
  EXPECT_FALSE(db_page_parameters("load"));
  EXPECT_FALSE(db_page_parameters("_info"));
}

TEST(DbRegistry, Records) {
  auto size = db_page_parameters("dbsize");
  EXPECT_EQ(size->maxbytes, 100100000000000LL);
  EXPECT_EQ(size->kilo, 1024);
  auto writers = db_page_parameters("writers");
  EXPECT_TRUE(writers->multi_rrd);
  EXPECT_EQ(writers->maxbytes, 250);
  auto recs = db_page_parameters("recs");
  EXPECT_EQ(recs->pagetop.str(),
            "Summary of database record access rates:<br> Create, Read, Update, Delete");
  auto dbio = db_page_parameters("dbio");
  // This page has no common maximum; it sets one for each of its two values instead.
  EXPECT_FALSE(dbio->maxbytes);
  EXPECT_EQ(dbio->maxbytes1, 1500000);
  EXPECT_EQ(dbio->maxbytes2, 500000);
  auto info = db_page_parameters("_dbinfo");
  EXPECT_EQ(info->title, "PROGRESS database status report");
  EXPECT_TRUE(info->pagetop.empty());
  EXPECT_EQ(db_page_parameters("indexd")->pagetop.str(), "Datebase index deletion rate");
  // The files are compared in order, so rearranging them in the registry fails here. A page that
  // combines nothing gives an empty list.
  EXPECT_EQ(combined_files("recs"), (std::vector<std::string>{"recc", "recr", "recu", "recd"}));
  EXPECT_EQ(combined_files("writers"), (std::vector<std::string>{"apw", "biw", "aiw"}));
  EXPECT_TRUE(combined_files("dbsize").empty());
}

}  // namespace
}  // namespace tq::show
