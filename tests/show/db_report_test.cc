// The database live reports as the page gets them: the stand-in client run
// under a port lock, the first-line check and its error blocks, the user
// list's rows, the time limit, and the client's command line.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/compiler_bugs.h"
#include "common/config/config.h"
#include "show/pages/db_reports.h"
#include "show/viewer.h"
#include "tests/support/listener.h"

namespace tq::show::dbreport {
namespace {

namespace fs = std::filesystem;

// Returns the whole file byte for byte, and an empty string when it cannot be opened, so a missing
// log shows up as a failed search in the caller.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// --- the user list's rows ---------------------------------------------------

std::string row(const char* usr, const char* type, const char* name, const char* tty,
                const char* host, const char* login, const char* pid, const char* batch,
                const char* serv) {
  // The arguments follow the cells of the table, with batch before server, while the client's line
  // has the server as its 7th field and the batch word as its 8th. The texts go in unchanged, so
  // the caller passes them already escaped.
  return std::string(" <tr>\n   <td>") + usr + " <td>" + type + " <td>" + name + " <td>" + tty +
         " <td>" + host + "\n   <td>" + login + " <td>" + pid + " <td>" + batch + " <td>" +
         serv + "\n </tr>\n";
}

// The 4th field, the device, is split over two cells: "/dev/pts/3 ws17" gives the terminal
// "/dev/pts/3" and the host "ws17". After a terminal path just the next word becomes the host, so
// "/dev/pts/1 <img src=x>" leaves "<img", while a device without a path is kept whole, as in "ws21
// BATCH". A "batch" word ending the device sets the Batch cell even when the 8th field says "no".
TEST(UserList, RowsOfConnectionLines) {
  struct Case {
    const char* line;
    std::string row;
  } cases[] = {
      {"12,REMC,anna,/dev/pts/3 ws17,Mon 08:02,30112,5,no,3,,,411,,,,",
       row("12", "REMC", "anna", "/dev/pts/3", "ws17", "Mon 08:02", "30112", "", "5")},
      // Terminal path alone; host name alone.
      {"1,SELF,bo,/dev/tty1,t,7,0,,", row("1", "SELF", "bo", "/dev/tty1", "", "t", "7", "", "")},
      {"1,REMC,bo,ws3,t,7,2,,", row("1", "REMC", "bo", "", "ws3", "t", "7", "", "2")},
      // Batch markers at the end of the device.
      {"5,SERV,root,batch,t,9,0,no", row("5", "SERV", "root", "", "", "t", "9", "Yes", "")},
      {"6,REMC,rep,ws21 batch,t,9,1,no", row("6", "REMC", "rep", "", "ws21", "t", "9", "Yes", "1")},
      {"6,REMC,rep,ws21\tbatch,t,9,1,", row("6", "REMC", "rep", "", "ws21", "t", "9", "Yes", "1")},
      {"6,REMC,rep,/dev/pts/1 batch,t,9,1,",
       row("6", "REMC", "rep", "/dev/pts/1", "", "t", "9", "Yes", "1")},
      // No batch marker: capitals, or no white space before it.
      {"6,REMC,rep,ws21 BATCH,t,9,1,", row("6", "REMC", "rep", "", "ws21 BATCH", "t", "9", "", "1")},
      {"6,REMC,rep,ws21batch,t,9,1,yes", row("6", "REMC", "rep", "", "ws21batch", "t", "9", "Yes", "1")},
      // The batch field: "yes" in any case, blanks around it.
      {"7,REMC,x,h,t,1,1, YES ", row("7", "REMC", "x", "", "h", "t", "1", "Yes", "1")},
      {"7,REMC,x,h,t,1,1,y", row("7", "REMC", "x", "", "h", "t", "1", "", "1")},
      {"7,REMC,x,h,t,1,1,1", row("7", "REMC", "x", "", "h", "t", "1", "", "1")},
      // Server: only "0" and empty are hidden.
      {"8,REMC,x,h,t,1,00,", row("8", "REMC", "x", "", "h", "t", "1", "", "00")},
      {"8,REMC,x,h,t,1, 0,", row("8", "REMC", "x", "", "h", "t", "1", "", " 0")},
      // Missing and extra fields.
      {"9,REMC,x", row("9", "REMC", "x", "", "", "", "", "", "")},
      {"a message of the client", row("a message of the client", "", "", "", "", "", "", "", "")},
      {"1,2,3,h,5,6,7,8,9,10,11,12,13,14,15,16,LOST,more",
       row("1", "2", "3", "", "h", "5", "6", "", "7")},
      {"1,,3,,5", row("1", "", "3", "", "", "5", "", "", "")},
      // A comma inside a user name moves the later fields one cell on.
      {"1,REMC,smith, john,/dev/pts/1,t,5,0,yes",
       row("1", "REMC", "smith", "", " john", "/dev/pts/1", "t", "", "5")},
      // Markup, quotes and ampersands are escaped; a leading blank stays.
      {" #1,REMC,<b>eve</b>&co,\"ws\",t,'1',1,",
       row(" #1", "REMC", "&lt;b&gt;eve&lt;/b&gt;&amp;co", "", "&quot;ws&quot;", "t", "&#39;1&#39;",
           "", "1")},
      {"1,REMC,x,/dev/pts/1 <img src=x>,t,1,1,",
       row("1", "REMC", "x", "/dev/pts/1", "&lt;img", "t", "1", "", "1")},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_row(c.line).str(), c.row) << c.line;
}

// A line is a comment when "#" is its very first character, so " #x" still counts as a connection.
// Blanks, tabs, carriage returns and form feeds make a line blank, but a vertical tab does not.
TEST(UserList, CommentAndBlankLines) {
  struct Case {
    const char* line;
    bool connection;
  } cases[] = {
      {"# usr,type,name", false}, {"", false},    {" \t ", false},      {"  \r", false},
      {"\f", false},              {" #x", true},  {"x", true},          {"\v", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_connection_line(c.line), c.connection) << c.line;
}

// --- the client command line --------------------------------------------------

Config ini_of(const std::string& text) {
  // A parse failure is recorded with a non-fatal check, because the fatal kind cannot be used in a
  // function that returns a value. The caller then goes on with an empty Config.
  ReadResult r = parse_config_text(text, "t.ini");
  EXPECT_TRUE(r.config.has_value()) << text;
  return r.config ? *r.config : Config();
}

// Each case checks two forms of one command. The shown text keeps the quotes of dbparams and masks
// the password, while argv holds the bare words, so 'my user' is one element without its quotes.
TEST(ReportClient, CommandLine) {
  struct Case {
    const char* ini;
    const char* dlc;
    Kind kind;
    const char* shown;
    std::vector<std::string> params;  // the words after "-param -"
  } cases[] = {
      {"[h]\n[h:s]\ndbname=sports\ndbparams=-U bob -P secret\n", "/dlc", Kind::Info,
       "/dlc/bin/_progres -db sports -H h -S s -N tcp -b -p /home/pro/dbinfox.p -param - "
       "-U bob -P **** 2>&1",
       {"-U", "bob", "-P", "secret"}},
      // Unset DLC, empty dbname and dbparams keep their blanks.
      {"[h]\n[h:s]\ndbname=\n", "", Kind::Ulist,
       "/bin/_progres -db  -H h -S s -N tcp -b -p /home/pro/dbuserx.p -param -  2>&1", {}},
      // dbprocdir "0" and an unset one give the home's pro directory; a set one is used.
      {"[h]\n[h:s]\ndbprocdir=0\n", "/d", Kind::Info,
       "/d/bin/_progres -db  -H h -S s -N tcp -b -p /home/pro/dbinfox.p -param -  2>&1", {}},
      {"[:default:]\ndbprocdir=/procs\n[h]\n[h:s]\n", "/d", Kind::Ulist,
       "/d/bin/_progres -db  -H h -S s -N tcp -b -p /procs/dbuserx.p -param -  2>&1", {}},
      // Shell characters reach the client as plain words; quotes group words.
      {"[h]\n[h:s]\ndbparams=-U 'my user' -P \"p w;d\" $(touch x) `id` > out\n", "/d", Kind::Info,
       "/d/bin/_progres -db  -H h -S s -N tcp -b -p /home/pro/dbinfox.p -param - "
       "-U 'my user' -P **** $(touch x) `id` > out 2>&1",
       {"-U", "my user", "-P", "p w;d", "$(touch", "x)", "`id`", ">", "out"}},
      // A value list gives its last element, as the gatherers read it.
      {"[h]\n[h:s]\ndbparams=-B\ndbparams=500\n", "/d", Kind::Info,
       "/d/bin/_progres -db  -H h -S s -N tcp -b -p /home/pro/dbinfox.p -param - 500 2>&1",
       {"500"}},
  };
  for (const auto& c : cases) {
    const Config ini = ini_of(c.ini);
    const ClientCommand cmd = client_command(c.kind, ini, "h", "s", "/home", c.dlc);
    EXPECT_EQ(cmd.shown, c.shown) << c.ini;
    EXPECT_TRUE(cmd.params_ok);
    // Fourteen words come before the parameters: the program, the -db, -H, -S and -N pairs, -b,
    // the -p pair, and "-param" with its "-". The check is fatal because the next step forms
    // begin() + 14. An empty dbname still takes up its own word, otherwise the cases without
    // parameters would fall short of 14.
    ASSERT_GE(cmd.argv.size(), 14u);
    EXPECT_EQ(cmd.argv[0], std::string(c.dlc) + "/bin/_progres");
    EXPECT_EQ(std::vector<std::string>(cmd.argv.begin() + 14, cmd.argv.end()), c.params) << c.ini;
  }
}

// The word after -P is replaced whole, quotes included, and the rest of the text stays as written.
// A quoted '-P' still counts as the option, "-Px" does not, and a -P at the end has nothing to
// mask.
TEST(ReportClient, PasswordMask) {
  struct Case {
    const char* params;
    const char* shown;
  } cases[] = {
      {"-P secret", "-P ****"},
      {"-U u -P 'two words' -B 5", "-U u -P **** -B 5"},
      {"-P \"a\\\"b c\" -x", "-P **** -x"},
      {"-P a -P b", "-P **** -P ****"},
      {"-P", "-P"},
      {"-Px -P", "-Px -P"},
      {"'-P' pw", "'-P' ****"},
      {"", ""},
      // An open quote: shown as far as its words go, the broken one whole.
      {"-P 'open pw", "-P ****"},
      {"-U 'x -P pw", "-U 'x -P pw"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_password(c.params), c.shown) << c.params;
  // An argument vector: the word after -P whole, blanks and all.
  EXPECT_EQ(shown_argv({"_progres", "-P", "two words", "-U", "u"}), "_progres -P **** -U u");
  // With no word after -P, no mask is added.
  EXPECT_EQ(shown_argv({"-P"}), "-P");
}

// --- whole reports through the stand-in client ------------------------------

class Reports : public ::testing::Test {
 protected:
  // Every test gets its own directory with a DLC tree and a flag directory. The time zone is fixed
  // to UTC because the expected sentences spell out a local date and hour.
  void SetUp() override {
    // mkdtemp writes the unique suffix into its argument, so this must be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/tqshow-dbreport-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ + "/dlc/bin");
    fs::create_directories(dir_ + "/flags");
    fs::create_symlink(std::string(TQ_BUILD_DIR) + "/tools/_progres", dir_ + "/dlc/bin/_progres");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    configure("");
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the built client
  // outlives the directory.
  void TearDown() override { fs::remove_all(dir_); }

  // Points the viewer at this test's directory. The text in service_keys is added to the end of
  // the [h1:db1] section, so it must consist of whole lines, each with its newline. Calling it
  // again replaces the configuration made by SetUp.
  void configure(const std::string& service_keys) {
    Viewer& v = viewer();
    v.home = dir_;
    // The description holds "<", "&" and ">" so that sentence() can check its escaping on each
    // page that gets as far as the created line.
    v.ini = ini_of("[h1]\n[h1:db1]\ndbname=sports\ndbdesc=Sports <&> DB\n" + service_keys);
    v.flagdir = dir_ + "/flags";
    v.exists.emplace();
    v.settings.color["gError"] = "ff0220";
  }
  // The client's fixture: the output file and further lines.
  void client(const std::string& output, const std::string& more = "") {
    // Both files are rewritten on each call, so a "delay" or "exit" line of one case does not
    // carry over to the next. The streams are temporaries that close at the end of their
    // statement, before any client can read the files.
    std::ofstream(dir_ + "/out.txt", std::ios::binary) << output;
    std::ofstream(dir_ + "/fx") << "output=" << dir_ << "/out.txt\nlog=" << dir_ << "/log\n"
                                << more;
  }
  std::vector<std::string> env(bool with_dlc = true) const {
    std::vector<std::string> e = {"PROGRES_FIXTURE=" + dir_ + "/fx", "LANG=xx"};
    if (with_dlc) e.push_back("DLC=" + dir_ + "/dlc");
    return e;
  }
  // Joins the pieces handed to the callback in the order they arrive and returns them as one page.
  // When a piece arrived is lost here, so a test about timing has to call run_report itself.
  std::string run(Kind kind, double limit = 30, bool with_dlc = true,
                  const std::string& host = "h1", const std::string& service = "db1") {
    std::string page;
    // The run holds just the address of this vector, so it needs a named variable that lives until
    // run_report returns.
    const auto e = env(with_dlc);
    ReportRun r{host, service, &e, kNow, limit};
    run_report(kind, r, [&](const Html& h) { page += h.str(); });
    return page;
  }
  // The lock name is made of host and service. This path fits the default "h1" and "db1" alone; a
  // test with other names must look in the flag directory instead.
  std::string lock() const { return dir_ + "/flags/h1.db1.lk"; }
  // The command as the page shows it, with "2>&1" escaped. The two blanks before it are what an
  // empty dbparams leaves behind, so this text does not fit a test that sets parameters.
  std::string command(const char* proc) const {
    return dir_ + "/dlc/bin/_progres -db sports -H h1 -S db1 -N tcp -b -p " + dir_ + "/pro/" +
           proc + " -param -  2&gt;&amp;1";
  }
  // The line is inserted as given, so markup must come in escaped. An empty line still leaves its
  // place between the newlines, as when the client prints nothing at all.
  std::string error_block(const char* heading, const char* proc, const std::string& line) {
    return std::string("<h1>") + heading + "</h1>\n<br>\n<pre>\n<b>" + command(proc) +
           "</b>\n\n" + line + "\n\n</pre>\n";
  }
  // The words carry their own blank at each end. Date and hour are written out for kNow, and the
  // database name is the escaped dbdesc from configure().
  static std::string sentence(const char* words, const char* up) {
    return std::string("\n") + words +
           "<b>Sunday, 14 December 2025</b> at <b>08:00</b>,<br>\n"
           " at which time database <strong>Sports &lt;&amp;&gt; DB</strong>\n"
           " had been up for <b>" + up + "</b>.\n\n<hr>\n\n";
  }

  // The value is 20436 days and 28800 seconds, which makes 08:00 in UTC. sentence() repeats this
  // moment in words, so the two must change together.
  static constexpr std::time_t kNow = 1765699200;  // 2025-12-14 08:00:00 UTC
  std::string dir_;
};

// Builds a record whose fields from the 4th on hold their own position, so record_of(113) ends in
// ",113". The first three fields are fixed, so n must be at least 3 for the count to be right.
std::string record_of(int n, const std::string& uptime = "90061") {
  std::string s = "d,t," + uptime;
  // This macro and its END partner enclose the statement that joins a literal with a number's
  // text. Keep them as a pair around it.
  TQ_GCC_PR105329_BEGIN
  for (int i = 4; i <= n; ++i) s += "," + std::to_string(i);
  TQ_GCC_PR105329_END
  return s;
}

// The first line must begin with "report " for this kind, in lower case and without a colon. One
// copy of the warning before it is skipped; with two, the second is taken as the first line and
// shown as the error. A record with a wrong field count still gets the created sentence, followed
// by the count error.
TEST_F(Reports, StatusReportOutcomes) {
  const std::string warning =
      "Incorrectly built binary which accesses errno, h_errno or _res directly. Needs to be "
      "fixed.";
  // The default uptime is 90061 seconds: 86400 for the day, 3600 for the hour, 60 for the minute,
  // and one second that is not shown.
  const std::string created = sentence(" Database status report was created ", "1 day, 1 hour 1 minute");
  struct Case {
    std::string output;
    std::string page;  // "BODY" stands for any body of 17 paragraphs
  } cases[] = {
      {"report x\n" + record_of(114) + "\n", created + "BODY"},
      {warning + "\nreport x\n" + record_of(114) + "\nignored\n", created + "BODY"},
      {"report x\n" + record_of(114) + ",,\n", created + "BODY"},
      {"report x\n" + record_of(113) + "\n",
       created + field_count_error("ff0220", dir_ + "/pro/dbinfox.p", 113).str()},
      {"report x\n" + record_of(115) + "\n",
       created + field_count_error("ff0220", dir_ + "/pro/dbinfox.p", 115).str()},
      {"report x\n", sentence(" Database status report was created ", "0 minutes") +
                         field_count_error("ff0220", dir_ + "/pro/dbinfox.p", 0).str()},
      {"", error_block("PROGRESS error", "dbinfox.p", "")},
      {warning + "\n" + warning + "\nreport x\n",
       error_block("PROGRESS error", "dbinfox.p", warning)},
      {"report: x\n", error_block("PROGRESS error", "dbinfox.p", "report: x")},
      {"report\n", error_block("PROGRESS error", "dbinfox.p", "report")},
      {"Report x\n", error_block("PROGRESS error", "dbinfox.p", "Report x")},
      {"** <b>dbinfox.p</b> was not found & (293)\n",
       error_block("PROGRESS error", "dbinfox.p",
                   "** &lt;b&gt;dbinfox.p&lt;/b&gt; was not found &amp; (293)")},
  };
  for (const auto& c : cases) {
    client(c.output);
    std::string page = run(Kind::Info);
    // The length is tested first because size() - 4 is unsigned and would wrap round for a shorter
    // text.
    if (c.page.size() >= 4 && c.page.compare(c.page.size() - 4, 4, "BODY") == 0) {
      const std::string head = c.page.substr(0, c.page.size() - 4);
      EXPECT_EQ(page.substr(0, head.size()), head) << c.output;
      // The expected body comes from the plain record of 114 fields in each of these cases, which
      // shows that trailing commas and a further line after the record do not change the report.
      EXPECT_EQ(page.substr(head.size()), status_body(split_status_record(record_of(114))).str())
          << c.output;
    } else {
      EXPECT_EQ(page, c.page) << c.output;
    }
    // The lock must be gone after an error block just as after a full report.
    EXPECT_FALSE(fs::exists(lock())) << c.output;
  }
}

// Here the first line needs the colon, "report: x", and the second must begin with "dbuptime: ".
// The number is read up to the first other character, so "3600 more words" is one hour, and an
// empty one counts as zero. A line on standard error takes the place of the first line and so ends
// in an error block.
TEST_F(Reports, UserListOutcomes) {
  const std::string created = sentence(" Database user list was created ", "1 hour 0 minutes");
  // The head row is taken from the code under test, so this test fixes its place on the page but
  // not its wording.
  const std::string head = ulist_table_head().str();
  struct Case {
    std::string output;
    std::string more;  // further fixture lines
    std::string page;
  } cases[] = {
      {"report: x\ndbuptime: 3600 more words\n# comment,with,commas\n\n"
       "1,SELF,<bob>,/dev/pts/1 h2,t,11,0,no\n   \n2,REMC,al,batch,t,12,3,\n",
       "",
       created + head + row("1", "SELF", "&lt;bob&gt;", "/dev/pts/1", "h2", "t", "11", "", "") +
           row("2", "REMC", "al", "", "", "t", "12", "Yes", "3") + "</table>\n\n"},
      // Only comments: the head row alone.
      {"report: x\ndbuptime: 3600\n# none\n", "", created + head + "</table>\n\n"},
      // An uptime line with no number.
      {"report: x\ndbuptime: \n", "",
       sentence(" Database user list was created ", "0 minutes") + head + "</table>\n\n"},
      // A client that ends with a failure: the rows, then an error line.
      {"report: x\ndbuptime: 3600\n1,SELF,a,h,t,1,0,\n", "exit=3\n",
       created + head + row("1", "SELF", "a", "", "h", "t", "1", "", "") + "</table>\n\n" +
           "<br>\n<pre>\n<font color=\"#ff0220\"><b>ERROR:</b> " + dir_ +
           "/pro/dbuserx.p ended with exit status <b>3</b></font>\n</pre>\n"},
      // Failed uptime lines.
      {"report: x\n", "", error_block("Error in PROGRESS procedure", "dbuserx.p", "")},
      {"report: x\n dbuptime: 5\n", "",
       error_block("Error in PROGRESS procedure", "dbuserx.p", " dbuptime: 5")},
      {"report: x\nDbuptime: 5\n", "",
       error_block("Error in PROGRESS procedure", "dbuserx.p", "Dbuptime: 5")},
      {"report: x\ndbuptime:5\n", "",
       error_block("Error in PROGRESS procedure", "dbuserx.p", "dbuptime:5")},
      // Failed first lines; an error on standard error comes first.
      {"report x\ndbuptime: 5\n", "", error_block("PROGRESS error", "dbuserx.p", "report x")},
      {"report: x\ndbuptime: 5\n", "stderr=<b>no licence</b>\n",
       error_block("PROGRESS error", "dbuserx.p", "&lt;b&gt;no licence&lt;/b&gt;")},
  };
  for (const auto& c : cases) {
    client(c.output, c.more);
    EXPECT_EQ(run(Kind::Ulist), c.page) << c.output;
    EXPECT_FALSE(fs::exists(lock())) << c.output;
  }
}

// No shell takes part: ";" and "$(id)" arrive as ordinary characters within words. As words split
// at blanks, the password word is "s3cret;touch", and the mask hides "touch" along with it.
TEST_F(Reports, ClientGetsTheEnvironmentAndWordsExactly) {
  configure("dbparams=-U 'a b' -P s3cret;touch " + dir_ + "/pwned $(id)\n");
  client("no report\n");  // the error block shows the command line
  const std::string page = run(Kind::Ulist);
  EXPECT_NE(page.find("-U &#39;a b&#39; -P **** " + dir_ + "/pwned $(id) 2&gt;&amp;1</b>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("s3cret"), std::string::npos);
  // A shell would have run "touch" on this path, so the missing file shows that none did.
  EXPECT_FALSE(fs::exists(dir_ + "/pwned"));
  const std::string log = slurp(dir_ + "/log");
  // The separator is a string of its own because a hex escape takes in all hex digits after it:
  // "\x1fdb1" in one literal would be read as a single number.
  const std::string us = "\x1f";
  EXPECT_NE(log.find("argv=" + dir_ + "/dlc/bin/_progres" + us + "-db" + us + "sports" + us +
                     "-H" + us + "h1" + us + "-S" + us + "db1" + us + "-N" + us + "tcp" + us +
                     "-b" + us + "-p" + us + dir_ + "/pro/dbuserx.p" + us + "-param" + us + "-" +
                     us + "-U" + us + "a b" + us + "-P" + us + "s3cret;touch" + us + dir_ +
                     "/pwned" + us + "$(id)\n"),
            std::string::npos)
      << log;
  std::vector<std::string> seen;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("env=", 0) == 0) seen.push_back(l.substr(4));
  std::vector<std::string> want = env();
  // The order of environment entries has no meaning, so both lists are sorted. Equality also shows
  // that nothing else gets in, such as the TZ that SetUp puts into this process.
  std::sort(seen.begin(), seen.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(seen, want);
}

TEST_F(Reports, UnterminatedQuoteRunsNothing) {
  configure("dbparams=-P 'open\n");
  // This output would pass the first-line check, so the error on the page can come just from the
  // quote.
  client("report x\n");
  const std::string page = run(Kind::Info);
  EXPECT_NE(page.find("<h1>PROGRESS error</h1>"), std::string::npos);
  EXPECT_NE(page.find("dbparams: unterminated quote"), std::string::npos);
  // The broken password word must not appear, not even as part of the shown command.
  EXPECT_EQ(page.find("open"), std::string::npos) << page;
  EXPECT_FALSE(fs::exists(dir_ + "/log"));
  EXPECT_FALSE(fs::exists(lock()));
}

// With "delay" the client is still silent at the limit, so the timeout text stands where its first
// line would be. With "hold" it has printed already, and the page keeps what was read.
TEST_F(Reports, HangingClientIsStoppedAtTheTimeLimit) {
  const std::string timeout = "timeout after 1 seconds";
  for (Kind kind : {Kind::Info, Kind::Ulist}) {
    client("report: x\ndbuptime: 5\n", "delay=60\n");
    const auto t0 = std::chrono::steady_clock::now();
    const std::string page = run(kind, 1);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The client would last 60 seconds and the limit is 1, so 30 leaves room for a slow machine
    // and still proves that the client was not waited for.
    EXPECT_LT(took, 30);
    EXPECT_EQ(page, error_block("PROGRESS error",
                                kind == Kind::Info ? "dbinfox.p" : "dbuserx.p", timeout));
    EXPECT_FALSE(fs::exists(lock()));
  }
  // A list cut short: the rows read so far, the table closed, then the error.
  client("report: x\ndbuptime: 3600\n1,SELF,a,h,t,1,0,\n", "hold=60\n");
  EXPECT_EQ(run(Kind::Ulist, 1),
            sentence(" Database user list was created ", "1 hour 0 minutes") +
                ulist_table_head().str() + row("1", "SELF", "a", "", "h", "t", "1", "", "") +
                "</table>\n\n" + error_block("PROGRESS error", "dbuserx.p", timeout));
  EXPECT_FALSE(fs::exists(lock()));
}

// Each connection reaches the page the moment the client prints its line.
TEST_F(Reports, UserListRowsLeaveBeforeTheClientEnds) {
  client("report: x\ndbuptime: 3600\n1,SELF,a,h,t,1,0,\n", "hold=3\n");
  const auto e = env();
  ReportRun r{"h1", "db1", &e, kNow, 30};
  const auto t0 = std::chrono::steady_clock::now();
  // A negative time means that no row was seen, which the fatal check below catches before the
  // times are compared.
  double row_at = -1;
  run_report(Kind::Ulist, r, [&](const Html& h) {
    if (h.str().find(" <tr>\n   <td>1 ") != std::string::npos)
      row_at = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  });
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_GE(row_at, 0);
  EXPECT_GE(took, 3);
  // The client stays 3 seconds after printing, so the row must arrive more than 2 seconds before
  // the report ends. Rows held back until the exit would arrive at nearly the same time as the
  // end.
  EXPECT_LT(row_at, took - 2);
}

TEST_F(Reports, BrokerThatDoesNotAnswer) {
  // The listener has to stay in scope while the first report runs, as its port is the one that
  // answers. The other port has no listener, so connecting to it is refused, which is errno 111 on
  // Linux.
  tqtest::Listener broker(htonl(INADDR_LOOPBACK));
  const std::string closed = std::to_string(tqtest::unused_port());
  Viewer& v = viewer();
  v.ini = ini_of("[127.0.0.1]\n[127.0.0.1:" + broker.word() + "]\ndbname=up\n[127.0.0.1:" +
                 closed + "]\ndbname=down\n");
  // Overwrites the fixture file without an output line.
  std::ofstream(dir_ + "/fx") << "broker=check\n";
  const std::string up = run(Kind::Info, 30, true, "127.0.0.1", broker.word());
  EXPECT_EQ(up.find("<h1>"), std::string::npos) << up;
  EXPECT_NE(up.find("<h4>PROGRESS database broker startup parameters:</h4>"), std::string::npos);
  const std::string down = run(Kind::Ulist, 30, true, "127.0.0.1", closed);
  EXPECT_EQ(down.rfind("<h1>PROGRESS error</h1>", 0), 0u) << down;
  EXPECT_NE(down.find("\n\n** Could not connect to server for database down, errno 111. (1432)\n"),
            std::string::npos)
      << down;
  EXPECT_TRUE(fs::is_empty(dir_ + "/flags"));
}

// A lock file left from before does not block the report: the run goes through and removes it at
// the end.
TEST_F(Reports, StaleLockIsRenewedAndRemoved) {
  std::ofstream(lock()) << "old";
  client("report: x\ndbuptime: 1\n");
  run(Kind::Ulist);
  EXPECT_FALSE(fs::exists(lock()));
}

using ReportsDeath = Reports;

TEST_F(ReportsDeath, ClientThatCannotStartEndsTheProgramWithoutLock) {
  client("report x\n");
  // The statement runs in a child process, so this process survives the exit and can look for the
  // lock on the shared file system. The expected text is a regular expression matched against
  // standard error.
  EXPECT_EXIT(run(Kind::Info, 30, false), ::testing::ExitedWithCode(1),
              "tqshow: ERROR: could not fork /bin/_progres: No such file or directory");
  EXPECT_FALSE(fs::exists(lock()));
  // The link must go before the file is written, since opening it for output would follow it and
  // overwrite the built client. The new file has no execute permission, hence the "Permission
  // denied".
  fs::remove(dir_ + "/dlc/bin/_progres");
  std::ofstream(dir_ + "/dlc/bin/_progres") << "not a program\n";
  EXPECT_EXIT(run(Kind::Ulist), ::testing::ExitedWithCode(1),
              "could not fork " + dir_ + "/dlc/bin/_progres: Permission denied");
  EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(ReportsDeath, LockThatCannotBeCreated) {
  client("report x\n");
  // A planted link is not followed.
  std::ofstream(dir_ + "/victim") << "keep";
  // The link sits exactly where the lock would be created. Opening it in the usual way would reach
  // the victim file, whose unchanged content is checked afterwards.
  fs::create_symlink(dir_ + "/victim", lock());
  EXPECT_EXIT(run(Kind::Info), ::testing::ExitedWithCode(1),
              "tqshow: ERROR: refusing " + lock() + ": a symbolic link owned by ");
  EXPECT_EQ(slurp(dir_ + "/victim"), "keep");
  EXPECT_FALSE(fs::exists(dir_ + "/log"));  // the client never ran
  // Changed in this process, the setting is passed on to the child of the next check. SetUp gives
  // the next test its own flag directory again.
  viewer().flagdir = dir_ + "/missing";
  EXPECT_EXIT(run(Kind::Ulist), ::testing::ExitedWithCode(1),
              "could not create lock file " + dir_ + "/missing/h1.db1.lk: No such file");
}

}  // namespace
}  // namespace tq::show::dbreport
