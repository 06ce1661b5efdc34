#include <cstdlib>
#include <ctime>

#include "show/graphs/graph_draw.h"
#include "show/http.h"
#include "show/out.h"
#include "show/pages/pages.h"
#include "show/viewer.h"

namespace tq::show {

namespace {

// The page names nothing of the server: whoever reads it may not see its
// paths nor why it failed.
Html refused_page() {
  Html h = Lit("<html>\n<!-- ");
  h += Lit(kBanner);
  h += Lit(" -->\n\n<head>\n<title>Trelvix - not available</title>\n</head>\n\n<body>\n"
           "<h2>Trelvix - not available</h2>\n<p>\n");
  h += html_text("The viewer could not start. The reason is in the web server's logs.");
  h += Lit("\n</p>\n</body>\n</html>\n");
  return h;
}

}  // namespace

void refused_start(const Request& req, const LineText& reason) {
  error_log("ERROR: " + reason);
  // No configuration was taken up: the default sizes, colours and charset.
  const ViewerSettings& s = viewer().settings;
  const std::time_t now = std::time(nullptr);
  HeaderSpec spec;
  spec.server_error = true;
  spec.expires = 0;
  std::string gif;
  if (req.graph.set) gif = graph::plain_error_gif("Trelvix could not start", s);
  if (!gif.empty()) {
    spec.type = ContentType::Gif;
    out() << header_block(spec, s.page_charset, now);
    out().write_bytes(gif);
  } else {
    out() << header_block(spec, s.page_charset, now) << refused_page();
  }
  end_request(1);
}

}  // namespace tq::show
