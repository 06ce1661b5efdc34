// tqdraw: draws one graph for tqshow, which runs it for graph requests
// alone, so that no other request loads the drawing libraries. Its words
// are librrd's graph arguments; standard output gets the GIF image (exit
// status 0) or the failure report of show/graphs/draw_program.h (1).
#include <cstdio>
#include <string>
#include <vector>

#include "show/graphs/draw_program.h"
#include "show/graphs/graph_draw.h"

int main(int argc, char** argv) {
  using namespace tq::show::graph;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : argc), argv + argc);
  const Drawing d = draw_gif(args);
  const std::string out = d.ok() ? d.gif : failure_report(d);
  const bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
  return std::fflush(stdout) == 0 && written && d.ok() ? 0 : 1;
}
