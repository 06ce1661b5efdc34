// librrd declares its graph function's words as char** (1.7, 1.8) or as
// const char** (1.9): the viewer's call builds against either, whatever
// librrd this machine has, and hands the words on as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "show/graphs/graph_call.h"

namespace {

std::vector<std::string> seen;

template <typename Word>
rrd_info_t* fake_graph(int argc, Word** argv) {
  seen.assign(argv, argv + argc);
  EXPECT_EQ(argv[argc], nullptr);
  return nullptr;
}

template <typename Graph>
concept CallTakes = requires(Graph g, std::vector<std::string>& words) {
  tq::show::graph::graph_call(g, words);
};

static_assert(CallTakes<rrd_info_t* (*)(int, char**)>, "librrd 1.7's declaration");
static_assert(CallTakes<rrd_info_t* (*)(int, const char**)>, "librrd 1.9's declaration");
static_assert(CallTakes<decltype(&rrd_graph_v)>, "this machine's librrd");

TEST(GraphCall, TakesEitherDeclaration) {
  const std::vector<std::string> want = {"graph", "-", "--start", "end-1d"};
  std::vector<std::string> words = want;
  seen.clear();
  EXPECT_EQ(tq::show::graph::graph_call(&fake_graph<char>, words), nullptr);
  EXPECT_EQ(seen, want);
  seen.clear();
  EXPECT_EQ(tq::show::graph::graph_call(&fake_graph<const char>, words), nullptr);
  EXPECT_EQ(seen, want);
}

}  // namespace
