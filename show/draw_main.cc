// tqdraw: draws one graph for tqshow, which runs it for graph requests
// alone, so that no other request loads the drawing libraries. Its words
// are librrd's graph arguments; standard output gets the GIF image (exit
// status 0) or the failure report of show/graphs/draw_program.h (1).
// -help alone prints its usage.
#include <cstdio>
#include <string>
#include <vector>

#include "common/proc/start_signals.h"
#include "common/text/commit_line.h"
#include "common/text/text.h"
#include "common/text/version.h"
#include "show/graphs/draw_program.h"
#include "show/graphs/graph_draw.h"

int main(int argc, char** argv) {
  // Standard output closed: what it would get goes nowhere, which is no
  // image drawn.
  if (tq::set_start_signals() & tq::kOutputWasClosed) return 1;
  tq::set_start_umask();
  using namespace tq::show::graph;
  // A graph always comes with several words, so a lone help word is no
  // graph option (librrd's -h, the height, takes a value).
  if (argc == 2 && tq::is_help_word(argv[1])) {
    std::printf("\n %s\n %s\n %s\n %s\n\n %s: draws one graph of tqshow as a GIF image on standard output\n"
                "\n Usage: %s <graph options and elements, as librrd's graph takes them>\n"
                "        %s -help\n\n",
                tq::kProductLine, tq::kNotice, tq::kReleaseLine, tq::kCommitLine, kDrawProgram, kDrawProgram, kDrawProgram);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : argc), argv + argc);
  const Drawing d = draw_gif(args);
  const std::string out = d.ok() ? d.gif : failure_report(d);
  const bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
  return std::fflush(stdout) == 0 && !std::ferror(stdout) && written && d.ok() ? 0 : 1;
}
