// The user list's table: one row per connection line of dbuserx.p.
#include "common/text/text.h"
#include "show/format.h"
#include "show/pages/db_reports.h"

namespace tq::show::dbreport {

namespace {

// Differs from common/text/text.h's is_space on purpose: no vertical tab, which stays in a field.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The first eight enumerators are field positions, 0 to 7; kFields is the number of fields kept,
// not the position of one.
enum Field { kUsr, kType, kName, kDevice, kLogin, kPid, kServer, kBatch, kFields = 16 };

}  // namespace

// Leaves the table open for the rows. The nine columns must stay in the order in which
// connection_row writes its cells, which is not the order of the fields: batch comes before SERV.
Html ulist_table_head() {
  return Html(
      "<br>\n"
      "<table border=0 width=96%>\n"
      " <tr>\n"
      "   <th align=\"left\"><b>usr</b>\n"
      "   <th align=\"left\"><b>type</b>\n"
      "   <th align=\"left\"><b>name</b>\n"
      "   <th align=\"left\"><b>tty</b>\n"
      "   <th align=\"left\"><b>host</b>\n"
      "   <th align=\"left\"><b>login at</b>\n"
      "   <th align=\"left\"><b>PID</b>\n"
      "   <th align=\"left\"><b>batch</b>\n"
      "   <th align=\"left\"><b>SERV</b>\n"
      " </tr>\n"
      "\n");
}

// A # marks a comment only as the very first character; after a blank the line counts as a
// connection.
bool is_connection_line(const std::string& line) {
  if (line.empty() || line[0] == '#') return false;
  for (char c : line)
    if (!space(c)) return true;
  return false;
}

std::vector<std::string> leading_words(const std::string& text, std::size_t most) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size() && words.size() < most) {
    while (i < text.size() && space(text[i])) ++i;
    const std::size_t b = i;
    while (i < text.size() && !space(text[i])) ++i;
    // Blanks at the end of the text leave i equal to b, so no empty word is added.
    if (i > b) words.push_back(text.substr(b, i - b));
  }
  return words;
}

Html connection_row(const std::string& line) {
  // 16 fields; what follows the 16th comma is dropped.
  std::vector<std::string> f = split_commas(line, kFields);
  f.resize(kFields);
  std::string device = f[kDevice], batch = f[kBatch];
  const std::size_t n = device.size();
  // The word batch after a blank is a flag and not part of the device: "/dev/pts/3 batch" has 16
  // characters, is cut to 10 and sets batch to Yes. Testing n >= 6 first keeps the index n - 6 in
  // range.
  if (n >= 6 && device.compare(n - 5, 5, "batch") == 0 && space(device[n - 6])) {
    device.resize(n - 6);
    batch = "Yes";
  } else if (device == "batch") {
    device.clear();
    batch = "Yes";
  }
  std::string tty, host;
  // A leading slash marks a terminal, with the host as an optional second word; anything else is
  // taken whole as the host.
  if (!device.empty() && device[0] == '/') {
    const std::vector<std::string> words = leading_words(device, 2);
    tty = words.size() > 0 ? words[0] : "";
    host = words.size() > 1 ? words[1] : "";
  } else {
    host = device;
  }
  const std::string& server = f[kServer];
  const std::string serv = is_missing(server) ? std::string() : server;
  return Html(" <tr>\n   <td>") + html_text(f[kUsr]) + " <td>" + html_text(f[kType]) +
         " <td>" + html_text(f[kName]) + " <td>" + html_text(tty) + " <td>" + html_text(host) +
         "\n   <td>" + html_text(f[kLogin]) + " <td>" + html_text(f[kPid]) + " <td>" +
         html_text(yes(Arg(batch))) + " <td>" + html_text(serv) + "\n </tr>\n";
}

}  // namespace tq::show::dbreport
