/*
 * Sends query strings through parse_query_string, make_request and choose_route and compares the
 * name of the row chosen. One test pins the row for ordinary, empty, zero and path-like values;
 * the other checks that a handful of queries reaches as many names as the table has rows.
 */
#include <gtest/gtest.h>

#include <string>

#include "show/route.h"

namespace tq::show {
namespace {

TEST(Routing, Table) {
  // An empty value and "0" both count as unset: host=H&service=0&page=load loses its service and
  // lands on the host page. Keys are case-sensitive, so Host=H selects nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"", "main index"},
      {"&;&", "main index"},
      {"host=H", "host index"},
      {"host=H&page=", "host index"},
      {"host=H&page=0", "host index"},
      {"host=H&page=load", "host page"},
      {"host=H&page=load&other=1", "host page"},
      {"host=H&service=S", "database index"},
      {"host=H&service=S&page=0", "database index"},
      {"host=H&service=S&page=dbsize", "database page"},
      {"host=H&service=0&page=load", "host page"},
      {"host=0", "nothing selected"},
      {"host=", "nothing selected"},
      {"service=S&page=p", "nothing selected"},
      {"page=p", "nothing selected"},
      {"Host=H", "nothing selected"},
      {"cpu", "nothing selected"},
      {"graph=daily&host=H&page=load", "graph image"},
      {"graph=bogus&host=H&page=load", "graph image"},
      {"graph=daily&page=load", "graph, incomplete"},
      {"graph=daily&host=H", "graph, incomplete"},
      {"graph=0&host=H", "host index"},
      {"host=a&host=b", "host index"},
      {"host=..%2F..%2Fetc&page=passwd", "host page"},
  };
  for (const auto& [qs, want] : cases)
    EXPECT_STREQ(choose_route(make_request(parse_query_string(qs))).name, want) << qs;
}

TEST(Routing, EveryRowIsReachable) {
  // A row shadowed by an earlier one would be dead code in the table.
  std::set<std::string> seen;
  const char* queries[] = {"graph=d&host=H&page=p", "graph=d", "host=H&service=S&page=p",
                           "host=H&service=S", "host=H&page=p", "host=H", "x=1", ""};
  for (const char* q : queries) seen.insert(choose_route(make_request(parse_query_string(q))).name);
  // The set merges equal names, so a new row needs a name of its own and a query above that
  // selects it.
  EXPECT_EQ(seen.size(), route_table().size());
}

}  // namespace
}  // namespace tq::show
