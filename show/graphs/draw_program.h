// Graph requests hand their drawing to the drawing program `tqdraw`,
// installed beside tqshow: librrd's graph code and libgd load cairo, pango,
// glib, fontconfig and freetype (about 40 libraries), which no other
// request needs. Found beside this executable, without configuration.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "show/graphs/graph_draw.h"

namespace tq::show::graph {

inline constexpr const char* kDrawProgram = "tqdraw";

// A graph takes about 50 ms, and the GIF of any configured size is far
// below a few MiB: a drawing program past either limit is ended.
inline constexpr int kDrawSeconds = 30;
inline constexpr std::size_t kDrawBytes = 8 << 20;

// The drawing program in the directory of the running executable.
std::string draw_program_path();

// What the drawing program writes on standard output: the GIF image with
// exit status 0, or this failure report with exit status 1.
inline constexpr std::string_view kFailed = "ERR ";  // a GIF starts "GIF8"
inline std::string failure_report(const Drawing& d) {
  return std::string(kFailed) + std::to_string(d.os_errno) + "\n" + d.error;
}

// draw_gif run in the drawing program `program`. A program that cannot be
// started, ends by a signal or answers otherwise than above gives a
// drawing marked `broken`, its reason in `error`; so does one that runs
// past kDrawSeconds or writes more than kDrawBytes.
Drawing draw_with_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace tq::show::graph
