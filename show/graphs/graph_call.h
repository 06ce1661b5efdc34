// The call of librrd's graph function. librrd 1.9 declares its words as
// const char**, 1.7 and 1.8 as char**: the call takes either, whichever
// declaration a build sees.
#pragma once
#include <rrd.h>

#include <string>
#include <vector>

namespace tq::show::graph {

template <typename Word>
rrd_info_t* graph_call(rrd_info_t* (*graph)(int, Word**), std::vector<std::string>& words) {
  std::vector<Word*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return graph(static_cast<int>(words.size()), argv.data());
}

}  // namespace tq::show::graph
