// The two database live reports: the status report and the user list. Each
// runs the PROGRESS client against the database server of one configured
// <host>:<service> section and prints the report body into a page whose
// header block, head, heading and rule the caller has already printed and
// sent. Each flushes what it prints as it goes.
#pragma once
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/config/config.h"
#include "common/config/dbclient.h"
#include "show/escape.h"
#include "show/viewer.h"

namespace tq::show {

// `env` is the Command environment ("NAME=value" entries) that the client
// gets exactly; nullptr means the process environment as the caller left it.

// The database status report (procedure dbinfox.p).
void build_db_info_page(const std::string& host, const std::string& service,
                        const std::vector<std::string>* env = nullptr);

// The database user list (procedure dbuserx.p).
void build_db_ulist_page(const std::string& host, const std::string& service,
                         const std::vector<std::string>* env = nullptr);

// The pieces of both reports, open to tests.
namespace dbreport {


enum class Kind { Info, Ulist };

// The client command of one report: what runs, and how the page shows it.
struct ClientCommand {
  std::string progress;           // <DLC>/bin/_progres
  std::string procname;           // <procdir>/dbinfox.p or dbuserx.p
  std::vector<std::string> argv;  // no shell: dbparams split into words
  std::string shown;              // the command line, the word after -P masked
  bool params_ok = true;          // false: dbparams holds an unterminated quote
};
ClientCommand client_command(Kind kind, const Config& ini, const std::string& host,
                             const std::string& service, const std::string& home,
                             const std::string& dlc);

Html client_error_block(Lit heading, const std::string& shown, const std::string& line);
// "ERROR: <message>" in the error colour, in its own preformatted block.
Html error_line(const std::string& colour, const Html& message);
Html creation_sentence(Lit opening, const Html& when, const std::string& dbdesc,
                       const std::string& uptime);
// The first `most` pieces of the line split at commas (fewer when it has
// fewer); what follows the last one taken is dropped.
std::vector<std::string> split_commas(const std::string& line, std::size_t most);

// Status report record.
inline constexpr int kStatusFields = 114;
// The first 114 pieces of the line split at commas (fewer when it has fewer).
std::vector<std::string> split_status_record(const std::string& line);
// Fields of the line split at every comma, empty ones at its end not counted.
int status_field_count(const std::string& line);
Html field_count_error(const std::string& colour, const std::string& procname, int count);
// The seventeen paragraphs, from a record of exactly 114 fields.
Html status_body(const std::vector<std::string>& fields);

// User list.
Html ulist_table_head();
// Comment and blank lines are no connections.
bool is_connection_line(const std::string& line);
// The first `most` words of the text, split at runs of white space.
std::vector<std::string> leading_words(const std::string& text, std::size_t most);
Html connection_row(const std::string& line);

// One run of a report, with its inputs from outside.
struct ReportRun {
  std::string host, service;
  const std::vector<std::string>* env = nullptr;
  std::time_t now = 0;
  double time_limit = kDefaultReportTimeout;
};
using Emit = std::function<void(const Html&)>;
void run_report(Kind kind, const ReportRun& run, const Emit& emit);

}  // namespace dbreport

}  // namespace tq::show
