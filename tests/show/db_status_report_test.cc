// The status report body, line by line, for a record whose values exercise
// every rule of the report: plural and singular counts, sizes with and
// without a megabyte part, rounding ties, guarded quotients, flag words and
// fields that must be escaped.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/compiler_bugs.h"
#include "show/pages/db_reports.h"

namespace tq::show::dbreport {
namespace {

// Field positions of the record, counted from 1.
const std::map<std::string, int> kPos = {
    {"date", 1}, {"time", 2}, {"dbuptime", 3}, {"dbreads", 4}, {"dbwrites", 5},
    {"dbcommits", 6}, {"dbundos", 7}, {"recsread", 8}, {"recscreated", 9},
    {"recsupdated", 10}, {"recsdeleted", 11}, {"reclocks", 12}, {"recwaits", 13},
    {"chkpts", 14}, {"flushed", 15}, {"bireads", 16}, {"biwrites", 17}, {"aiwrites", 18},
    {"dbstate", 19}, {"dbdamaged", 20}, {"dbintegrity", 21}, {"intflags", 22},
    {"dbcreated", 23}, {"dbopen", 24}, {"dbprevopen", 25}, {"dbstart", 26},
    {"dbversion", 27}, {"dbminor", 28}, {"clminor", 29}, {"dbcodepage", 30},
    {"dbcollation", 31}, {"dbschemastamp", 32}, {"dbfbackup", 33}, {"dbibackup", 34},
    {"dbibseq", 35}, {"dbchanged", 36}, {"dbmaxtable", 37}, {"dbareas", 38},
    {"dbblock", 39}, {"dbtotal", 40}, {"dbfree", 41}, {"dbRMfree", 42}, {"dbempty", 43},
    {"dbblocksHWM", 44}, {"lasttran", 45}, {"locksHWM", 46}, {"numlocks", 47},
    {"semaphores", 48}, {"shmversion", 49}, {"biblock", 50}, {"bicluster", 51},
    {"bilogsize", 52}, {"biopen", 53}, {"bitruncate", 54}, {"aiblock", 55}, {"db2PC", 56},
    {"db2PCcoord", 57}, {"db2PCpriority", 58}, {"ai", 59}, {"aiio", 60}, {"aisize", 61},
    {"aibufs", 62}, {"aiext", 63}, {"aitotalext", 64}, {"aigennum", 65}, {"aiopen", 66},
    {"aimagebegin", 67}, {"aimagenew", 68}, {"biio", 69}, {"bisize", 70}, {"bibufs", 71},
    {"bifullbufs", 72}, {"bifree", 73}, {"biclusterage", 74}, {"bitotalext", 75},
    {"Mf", 76}, {"lastchkpt", 77}, {"a", 78}, {"pwscan", 79}, {"pwwmax", 80},
    {"pwqdelay", 81}, {"pwsdelay", 82}, {"mf", 83}, {"rR", 84}, {"g", 85}, {"G", 86},
    {"B", 87}, {"directio", 88}, {"maxlocks", 89}, {"Ma", 90}, {"Mn", 91}, {"maxusers", 92},
    {"spin", 93}, {"indexbase", 94}, {"tablebase", 95}, {"connects", 96}, {"users", 97},
    {"batches", 98}, {"dbdatareads", 99}, {"dbdatawrites", 100}, {"dbindexreads", 101},
    {"dbindexwrites", 102}, {"indexcreated", 103}, {"indexdeleted", 104},
    {"indexfound", 105}, {"shmsegs", 106}, {"shmused", 107}, {"shmfree", 108},
    {"APWs", 109}, {"BIW", 110}, {"AIW", 111}, {"SERV", 112}, {"SELF", 113}, {"REMC", 114}};

// The fixture record.
std::map<std::string, std::string> fixture() {
  // The values are picked so that the derived figures can be checked by hand. Used space is total
  // less free less empty, 1000 - 500 - 700 = -200 blocks, which also covers a negative size.
  // Clusters are 2560 / 512 = 5. The free part of a cluster is 1024 / (512 * 1024) = 0.20%.
  // Allocated memory is used plus free, 10000 bytes, shown as 10K. Reads are 50000 / 3600 = 13.89
  // a second. A change here needs the matching change in kExpected and often in the single-field
  // cases.
  return {
      {"date", "12/14/26"}, {"time", "08:00:00"}, {"dbuptime", "3600"}, {"dbreads", "50000"},
      {"dbwrites", "1"}, {"dbcommits", "1"}, {"dbundos", "0"}, {"recsread", "1000"},
      {"recscreated", ""}, {"recsupdated", "7"}, {"recsdeleted", "2"}, {"reclocks", "7"},
      {"recwaits", "3"}, {"chkpts", "41"}, {"flushed", "1"}, {"bireads", "10"},
      {"biwrites", "20"}, {"aiwrites", "0"}, {"dbstate", "OPEN"}, {"dbdamaged", "no"},
      {"dbintegrity", "Reliable I/O"}, {"intflags", "0"}, {"dbcreated", "c"},
      {"dbopen", "Mon Dec 14 07:00"}, {"dbprevopen", "p"}, {"dbstart", "Mon Dec 14 06:59"},
      {"dbversion", "150"}, {"dbminor", "0"}, {"clminor", "0"}, {"dbcodepage", "ISO8859-1"},
      {"dbcollation", "BASIC"}, {"dbschemastamp", "<stamp&'\">"}, {"dbfbackup", "?"},
      {"dbibackup", "?"}, {"dbibseq", "007"}, {"dbchanged", "0"}, {"dbmaxtable", "142"},
      {"dbareas", "6"}, {"dbblock", "8"}, {"dbtotal", "1000"}, {"dbfree", "500"},
      {"dbRMfree", "1"}, {"dbempty", "700"}, {"dbblocksHWM", "h"}, {"lasttran", "4011"},
      {"locksHWM", "812"}, {"numlocks", "100"}, {"semaphores", "47"}, {"shmversion", "63"},
      {"biblock", "16"}, {"bicluster", "512"}, {"bilogsize", "l"}, {"biopen", "t1"},
      {"bitruncate", "t2"}, {"aiblock", "16"}, {"db2PC", "no"}, {"db2PCcoord", "?"},
      {"db2PCpriority", "0"}, {"ai", "no"}, {"aiio", "BUFFERED"}, {"aisize", "0"},
      {"aibufs", "5"}, {"aiext", "1"}, {"aitotalext", "4"}, {"aigennum", "2"},
      {"aiopen", "t3"}, {"aimagebegin", "t4"}, {"aimagenew", "t5"}, {"biio", "UNBUFFERED"},
      {"bisize", "2560"}, {"bibufs", "20"}, {"bifullbufs", "0"}, {"bifree", "1024"},
      {"biclusterage", "3600"}, {"bitotalext", "1"}, {"Mf", "3"}, {"lastchkpt", "t6"},
      {"a", ""}, {"pwscan", "25"}, {"pwwmax", "26"}, {"pwqdelay", "100"},
      {"pwsdelay", "101"}, {"mf", "4"}, {"rR", "1"}, {"g", "/db/x.b1"}, {"G", "60"},
      {"B", "20000"}, {"directio", "0"}, {"maxlocks", "8192"}, {"Ma", "5"}, {"Mn", "4"},
      {"maxusers", "40"}, {"spin", "6000"}, {"indexbase", "?"}, {"tablebase", "12"},
      {"connects", "12"}, {"users", "1"}, {"batches", "0"}, {"dbdatareads", "40000"},
      {"dbdatawrites", "64"}, {"dbindexreads", "10000"}, {"dbindexwrites", "192"},
      {"indexcreated", "1000"}, {"indexdeleted", "0"}, {"indexfound", "3"},
      {"shmsegs", "1"}, {"shmused", "5000"}, {"shmfree", "5000"}, {"APWs", "2"},
      {"BIW", ""}, {"AIW", "1"}, {"SERV", "3"}, {"SELF", "2"}, {"REMC", "7"}};
}

// Turns named values into the list of fields that status_body() takes, so that a test can name a
// field instead of counting commas. No splitting takes place, so a value may hold a comma here
// that would break up a real record line.
std::vector<std::string> record(const std::map<std::string, std::string>& values) {
  // The size is the full field count of a record. A name that is absent from the map leaves its
  // field as an empty string, just as an empty field in the client's line would.
  std::vector<std::string> f(114);
  // Positions in kPos count from 1 and the vector from 0, so "dbuptime", position 3, goes to index
  // 2. Both lookups use at(), which throws for an unknown name or a position above 114, so a
  // misspelt field name stops the test and does not silently leave the value out.
  for (const auto& [name, value] : values) f.at(static_cast<size_t>(kPos.at(name) - 1)) = value;
  return f;
}

// Splits at newlines and keeps empty lines, which match the "" entries of kExpected. A final
// newline adds no empty element, so the result is the same with or without it; the caller
// therefore has to test the end of the text separately.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The lines of the report's tables for the fixture record. "T" stands for a
// tab at the start of a line.
const char* const kExpected[] = {
    // Start time, schema cache stamp, damage flag.
    "<p>",
    "Database start time: <b>Mon Dec 14 06:59</b><br>",
    "Database was open: <b>Mon Dec 14 07:00</b><br>",
    "Schema cache stamp: <b>&lt;stamp&amp;&#39;&quot;&gt;</b>",
    "</p>", "",
    "<p>", "Database is damaged? <b>Yes</b>", "</p>", "",
    // Connections.
    "<p>",
    "Database user connections: <b>12</b>&nbsp;",
    "T(<b>1</b> user,",
    "T <b>0</b> batches)<br>",
    "Maximum number of connections: <b>40</b><br>",
    "Number of SELF clients connected: <b>2</b><br>",
    "Number of REMC clients connected: <b>7</b><br>",
    "Number of database servers running: <b>3</b><br>",
    "Number of Async Page Writers running: <b>2</b>",
    "</p>", "",
    // Version.
    "<p>",
    "Database version is <b>150</b>, code page is <b>ISO8859-1</b>,",
    "collation table is <b>BASIC</b><br>",
    "Number of database areas: <b>6</b><br>",
    "Highest database table number: <b>142</b>",
    "</p>", "",
    // Memory.
    "<p>",
    "Database cache (buffer pool) size: <b>20000</b> buffers<br>",
    "Shared memory: <b>5000</b> is in use,",
    "T<b>10K</b> allocated",
    "Tin <b>1</b> segment<br>",
    "Shared memory version: <b>63</b><br>",
    "Number of semaphores used: <b>47</b>",
    "</p>", "",
    // Block sizes.
    "<p>",
    "<h4>Database block sizes:</h4>",
    " &nbsp; DB block size = <b>8 k</b><br>",
    " &nbsp; BI block size = <b>16 k</b>,",
    "TBI cluster size = <b>512 k</b><br>",
    " &nbsp; AI block size = <b>16 k</b>",
    "</p>", "",
    // Space.
    "<p>",
    "<h4>Database space utilization:</h4>",
    " &nbsp; Database size is <b>1000</b> blocks",
    "T(<b>8000 k = 8 M</b>)<br>",
    " &nbsp; Used DB space is <b>-200</b> blocks",
    "T(<b>-1600 k = -2 M</b>)<br>",
    " &nbsp; Empty DB space is <b>700</b> blocks",
    "T(<b>5600 k = 5 M</b>),",
    "Tor <b>70.00%</b>",
    "Tof the total DB size<br>",
    " &nbsp; Database has <b>500</b> free blocks",
    "T(<b>4000 k = 4 M</b>),",
    "T<b>1</b> RM block with free space",
    "</p>", "",
    // Before imaging.
    "<p>",
    "<h4>Before Imaging statistics:</h4>",
    " &nbsp; Database integrity is <b>reliable i/o</b> (<b>-i</b> flag)<br>",
    " &nbsp; Before Image Writer is <b>not</b> running<br>",
    " &nbsp; BI I/O type is <b>unbuffered</b><br>",
    " &nbsp; BI size is <b>2560</b>",
    "T<b>k = 2 M</b><br>",
    " &nbsp; Total number of BI clusters: <b>5</b><br>",
    " &nbsp; Number of BI buffers (<b>-bibufs</b> flag): <b>20</b><br>",
    " &nbsp; Full BI buffers: <b>0</b><br>",
    " &nbsp; Free bytes in the BI cluster that is currently in use: <b>1024</b>",
    "T(<b> 0.20%</b>)<br>",
    " &nbsp; BI open time: <b>t1</b><br>",
    " &nbsp; Last truncated: <b>t2</b><br>",
    " &nbsp; BI cluster age: <b>3600</b> sec<br>",
    " &nbsp; Name of the BI file (<b>-g</b> flag): <b>/db/x.b1</b><br>",
    " &nbsp; Total number of BI extents: <b>1</b><br>",
    " &nbsp; BI truncate interval: <b>60</b> sec<br>",
    " &nbsp; Commit delay (delayed BI file write, <b>-Mf</b> flag): <b>3</b>",
    "</p>", "",
    // Checkpoints.
    "<p>",
    "<h4>Database Checkpoints statistics:</h4>",
    " &nbsp; Number of checkpoints performed: <b>41</b><br>",
    " &nbsp; Time of the most recent checkpoint: <b>t6</b><br>",
    " &nbsp; <b>1</b> block were flushed",
    "Tat the end of the checkpoint",
    "</p>", "",
    // After imaging.
    "<p>",
    "<h4>After Imaging statistics:</h4>",
    " &nbsp; After Imaging is enabled for the database? <b>no</b><br>",
    " &nbsp; After Image Writer is <b></b> running<br>",
    " &nbsp; AI I/O type is <b>buffered</b><br>",
    " &nbsp; Most recent AIMAGE BEGIN: <b>t4</b><br>",
    " &nbsp; Most recent AIMAGE NEW: <b>t5</b><br>",
    " &nbsp; Most recent AI open time: <b>t3</b><br>",
    " &nbsp; Name of the AI file (<b>-a</b> flag): <b>None</b><br>",
    " &nbsp; Current AI extent: <b>1</b><br>",
    " &nbsp; Generation number of the current AI extent: <b>2</b><br>",
    " &nbsp; Total number of AI extents: <b>4</b><br>",
    " &nbsp; Size of the fixed-length AI extent: <b>0</b>",
    "T<b>k</b><br>",
    " &nbsp; Number of buffers in the AI buffer pool (<b>-aibufs</b> flag):",
    "T<b>5</b>",
    "</p>", "",
    // Backup.
    "<p>",
    "<h4>Database backup statistics:</h4>",
    " &nbsp; Most recent full backup date: <b>?</b><br>",
    " &nbsp; Most recent incremental backup: <b>None</b><br>",
    " &nbsp; Incremental backup sequence: <b>007</b><br>",
    " &nbsp; Database has been changed since last backup? <b>No</b>",
    "</p>", "",
    // I/O.
    "<p>",
    "<h4>Database I/O statistics:</h4>",
    " &nbsp; <b>50000</b> DB blocks",
    "T(<b>400000 k = 391 M</b>) read at",
    "T <b>13.89</b> blk/sec:<br>",
    " &nbsp;T<b>40000</b> data blocks",
    "T(<b>320000 k = 312 M</b>)<br>",
    " &nbsp;T<b>10000</b> index blocks",
    "T(<b>80000 k = 78 M</b>)<br>",
    " <br>",
    " &nbsp; <b>1</b> DB block",
    "T(<b>8 k</b>) written at",
    "T <b>0.00</b> blk/sec:<br>",
    " &nbsp;T<b>64</b> data blocks",
    "T(<b>512 k</b>)<br>",
    " &nbsp;T<b>192</b> index blocks",
    "T(<b>1536 k = 2 M</b>)<br>",
    " <br>",
    " &nbsp; <b>10</b> BI blocks",
    "T(<b>160 k</b>) read at",
    "T <b>0.00</b> blk/sec<br>",
    " &nbsp; <b>20</b> BI blocks",
    "T(<b>320 k</b>) written at",
    "T <b>0.01</b> blk/sec<br>",
    " <br>",
    " &nbsp; <b>0</b> AI blocks",
    "T(<b>0 k</b>) written at",
    "T <b>0.00</b> blk/sec",
    "</p>", "",
    // Transactions.
    "<p>",
    "<h4>Database transactions statistics:</h4>",
    " &nbsp; <b>1</b> transaction commited at",
    "T<b>0.00</b> trans/sec<br>",
    " &nbsp; <b>0</b> transactions undone at",
    "T<b>0.00</b> trans/sec<br>",
    " &nbsp; Last transaction ID is <b>4011</b>",
    "</p>", "",
    // Record and index access.
    "<p>",
    "<h4>Database record and index access statistics:</h4>",
    " &nbsp; <b>1000</b> records read at",
    "T<b>0.28</b> rec/sec<br>",
    " &nbsp; <b></b> records created at",
    "T<b>0.00</b> rec/sec<br>",
    " &nbsp; <b>7</b> records updated at",
    "T<b>0.00</b> rec/sec<br>",
    " &nbsp; <b>2</b> records deleted at",
    "T<b>0.00</b> rec/sec<br>",
    " <br>",
    " &nbsp; <b>1000</b> indexes created at",
    "T<b>0.28</b> idx/sec<br>",
    " &nbsp; <b>0</b> indexes deleted at",
    "T<b>0.00</b> idx/sec<br>",
    " &nbsp; <b>3</b> indexes found at",
    "T<b>0.00</b> idx/sec<br>",
    "</p>", "",
    // Record locks.
    "<p>",
    "<h4>Database record locks statistics:</h4>",
    " &nbsp; Size of the database locking table: <b>8192</b><br>",
    " &nbsp; <b>100</b> locks",
    "T(<b>1.2%</b>)",
    "Tis currently in use<br>",
    " &nbsp; High-water mark of the locking table: <b>812</b><br>",
    " &nbsp; <b>7</b> record locks are used",
    "Tsince database broker started at",
    "T<b>0.00</b> lk/sec",
    "T(<b>0.12</b> lk/min)<br>",
    " &nbsp; <b><b>3</b> times</b> users had to wait",
    "Tfor record locks",
    "</p>", "",
    // Two-phase commit, inside a comment.
    "<!--",
    "<p>",
    "<h4>Database two-phase commit parameters:</h4>",
    " &nbsp; Two-phase Commit? <b>no</b><br>",
    " &nbsp; Nickname of the Coordinator database: <b>?</b><br>",
    " &nbsp; Two-phase Commit priority: <b>0</b>",
    "</p>",
    "  -->",
    "",
    // Startup parameters.
    "<p>",
    "<h4>PROGRESS database broker startup parameters:</h4>",
    " &nbsp; Database integrity = <b>reliable i/o</b>",
    "T (<b>-i</b> = <b>0</b>)<br>",
    " &nbsp; Number of BI buffers (<b>-bibufs</b>) = <b>20</b><br>",
    " &nbsp; Delayed BI File Write (<b>-Mf</b>) = <b>3</b><br>",
    " &nbsp; Delay of BI Flush (<b>-mf</b>) = <b>4</b><br>",
    " &nbsp; BI file I/O (<b>-r</b>, <b>-R</b>) =",
    "T<b>reliable</b> (<b>1</b>)<br>",
    " &nbsp; BI truncate interval (<b>-G</b>) = <b>60</b><br>",
    " &nbsp; Number of buffers in AI buffer (<b>-aibufs</b>) = <b>5</b><br>",
    " &nbsp; Page Writer Scan (<b>-pwscan</b>) = <b>25</b><br>",
    " &nbsp; Page Writer Maximum Buffers (<b>-pwwmax</b>) = <b>26</b><br>",
    " &nbsp; Page Writer Queue Delay (<b>-pwqdelay</b>) = <b>100</b><br>",
    " &nbsp; Page Writer Scan Delay (<b>-pwsdelay</b>) = <b>101</b><br>",
    " &nbsp; Number of database buffers (<b>-B</b>) = <b>20000</b><br>",
    " &nbsp; Direct I/O data transfer (<b>-directio</b>) =",
    "T<b>No</b><br>",
    " &nbsp; Locking table size (<b>-L</b>) = <b>8192</b><br>",
    " &nbsp; Maximum clients per server (<b>-Ma</b>) = <b>5</b><br>",
    " &nbsp; Maximum number of servers (<b>-Mn</b>) = <b>4</b><br>",
    " &nbsp; Maximum number of users (<b>-n</b>) = <b>40</b><br>",
    " &nbsp; Number of spinlock tries before timeout occurs (<b>-spin</b>) =",
    "T<b>6000</b><br>",
    "<!--",
    " &nbsp; Index statistics base (<b>-indexbase</b>) = <b>None</b><br>",
    " &nbsp; Table statistics base (<b>-tablebase</b>) = <b>12</b><br>",
    "  -->",
    "</p>",
    "",
};

// Works on a copy and changes at most one character for each of the two forms. Other capital
// letters stay: in " &nbsp; Time of the most recent checkpoint" a blank follows the entity, so the
// T is kept. An expected line that really begins with a capital T cannot be written in this
// notation.
std::string expand_tabs(std::string s) {
  // "T" at the start, or right after " &nbsp;", stands for a tab.
  if (s.rfind("T", 0) == 0) s[0] = '\t';
  // The blank and the six characters of "&nbsp;" fill indexes 0 to 6, so the T to be replaced is
  // at index 7.
  if (s.rfind(" &nbsp;T", 0) == 0) s[7] = '\t';
  return s;
}

// Compares the complete body with kExpected, so an added, lost or moved line fails here. The
// single-field test below looks for one line wherever it stands, which leaves the order of the
// sections to this test alone.
TEST(StatusReport, BodyLinesForTheFixtureRecord) {
  const std::string body = status_body(record(fixture())).str();
  // This check is fatal because back() on an empty string is undefined.
  ASSERT_FALSE(body.empty());
  // lines_of() gives the same list without the last newline, so its presence is checked here on
  // the raw text.
  EXPECT_EQ(body.back(), '\n');
  const std::vector<std::string> got = lines_of(body);
  std::vector<std::string> want;
  for (const char* l : kExpected) want.push_back(expand_tabs(l));
  // The loop indexes got with the size of want, so a shorter body must end the test before it. A
  // missing line is then reported as a difference in size and not as a long run of shifted lines.
  ASSERT_EQ(got.size(), want.size());
  // The number in the message counts from 1 within the body, which is also the place of the entry
  // in kExpected.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
}

// One changed field, and the line of the body that shows its effect.
TEST(StatusReport, RulesForSingleFields) {
  // Each case replaces fields of the fixture and names one complete line of the result. The sizes
  // show rounding to even on a tie: 1536 k is 1.5 M and gives 2, 2560 k is 2.5 M and also gives 2,
  // 3584 k is 3.5 M and gives 4. Memory moves to the next unit at nine of it, 9 * 1024 = 9216
  // bytes, and this test sees the unrounded value, so 9437183 stays in K and becomes 9216K. One
  // lock in 7 seconds is 0.14 a second and 8.57 a minute; the second figure is not made from the
  // rounded first one, which would give 8.40.
  struct Case {
    std::map<std::string, std::string> change;
    const char* line;
  } cases[] = {
      // Zero guards: uptime, database size, BI cluster, locking table.
      {{{"dbuptime", ""}}, "\t <b>0.00</b> blk/sec:<br>"},
      {{{"dbuptime", "0.0"}}, "\t(<b>0.00</b> lk/min)<br>"},
      {{{"dbuptime", "?"}, {"recsread", "1000"}}, "\t<b>0.00</b> rec/sec<br>"},
      {{{"dbtotal", "0"}}, "\tor <b> 0.00%</b>"},
      {{{"dbtotal", ""}}, " &nbsp; Database size is <b></b> blocks"},
      {{{"dbtotal", ""}}, " &nbsp; Used DB space is <b>-1200</b> blocks"},
      {{{"dbtotal", ""}}, "\t(<b>0 k</b>)<br>"},
      {{{"bicluster", "?"}}, " &nbsp; Total number of BI clusters: <b>0</b><br>"},
      {{{"bicluster", "0.0"}}, "\t(<b> 0.00%</b>)<br>"},
      {{{"maxlocks", ""}}, "\t(<b>0.0%</b>)"},
      {{{"numlocks", "150"}, {"maxlocks", "100"}}, "\t(<b>150.0%</b>)"},
      // Quotients and rates.
      {{{"bisize", "1000"}, {"bicluster", "3"}},
       " &nbsp; Total number of BI clusters: <b>333.333333333333</b><br>"},
      {{{"bisize", "100"}, {"bicluster", "16"}},
       " &nbsp; Total number of BI clusters: <b>6.25</b><br>"},
      {{{"bifree", "262144"}}, "\t(<b>50.00%</b>)<br>"},
      {{{"bifree", "1048576"}}, "\t(<b>200.00%</b>)<br>"},
      {{{"dbempty", "5"}, {"dbtotal", "100"}}, "\tor <b> 5.00%</b>"},
      {{{"dbempty", "150"}, {"dbtotal", "100"}}, "\tor <b>150.00%</b>"},
      {{{"reclocks", "1"}, {"dbuptime", "7"}}, "\t<b>0.14</b> lk/sec"},
      {{{"reclocks", "1"}, {"dbuptime", "7"}}, "\t(<b>8.57</b> lk/min)<br>"},
      {{{"dbcommits", "1000"}, {"dbuptime", "3"}}, "\t<b>333.33</b> trans/sec<br>"},
      // k-or-M suffix: the boundary and ties to even.
      {{{"bisize", "1023"}}, "\t<b>k</b><br>"},
      {{{"bisize", "1024"}}, "\t<b>k = 1 M</b><br>"},
      {{{"bisize", "1536"}}, "\t<b>k = 2 M</b><br>"},
      {{{"bisize", "3584"}}, "\t<b>k = 4 M</b><br>"},
      {{{"aisize", "1048576"}}, "\t<b>k = 1024 M</b><br>"},
      // Shared memory: the test comes before the rounding; G stays G.
      {{{"shmused", "9215"}}, "Shared memory: <b>9215</b> is in use,"},
      {{{"shmused", "9216"}}, "Shared memory: <b>9K</b> is in use,"},
      {{{"shmused", "1048576"}}, "Shared memory: <b>1024K</b> is in use,"},
      {{{"shmused", "9437183"}}, "Shared memory: <b>9216K</b> is in use,"},
      {{{"shmused", "9437184"}}, "Shared memory: <b>9M</b> is in use,"},
      {{{"shmused", "10995116277760"}}, "Shared memory: <b>10240G</b> is in use,"},
      {{{"shmused", ""}}, "Shared memory: <b>0</b> is in use,"},
      // Counts: the singular goes by the number, the text stays as written.
      {{{"flushed", "1.0"}}, " &nbsp; <b>1.0</b> block were flushed"},
      {{{"flushed", ""}}, " &nbsp; <b></b> blocks were flushed"},
      {{{"reclocks", "1"}}, " &nbsp; <b>1</b> record lock is used"},
      {{{"recwaits", "1"}}, " &nbsp; <b><b>1</b> time</b> users had to wait"},
      {{{"dbtotal", "1"}, {"dbempty", "0"}, {"dbfree", "0"}},
       " &nbsp; Used DB space is <b>1</b> block"},
      // Sizes in k with an empty block size.
      {{{"dbblock", ""}}, " &nbsp; DB block size = <b> k</b><br>"},
      {{{"dbblock", ""}}, "\t(<b>0 k</b>)<br>"},
      // Flag words test the text.
      {{{"dbdamaged", "0.0"}}, "Database is damaged? <b>Yes</b>"},
      {{{"dbdamaged", ""}}, "Database is damaged? <b>No</b>"},
      {{{"BIW", "0"}}, " &nbsp; Before Image Writer is <b>not</b> running<br>"},
      {{{"AIW", "no"}}, " &nbsp; After Image Writer is <b></b> running<br>"},
      {{{"dbchanged", "no"}}, " &nbsp; Database has been changed since last backup? <b>Yes</b>"},
      {{{"directio", "no"}}, "\t<b>Yes</b><br>"},
      {{{"rR", ""}}, "\t<b>non-reliable</b> (<b></b>)<br>"},
      {{{"rR", "0"}}, "\t<b>non-reliable</b> (<b>0</b>)<br>"},
      {{{"g", "0"}}, " &nbsp; Name of the BI file (<b>-g</b> flag): <b>None</b><br>"},
      {{{"dbibackup", "Fri Dec 11"}}, " &nbsp; Most recent incremental backup: <b>Fri Dec 11</b><br>"},
      {{{"tablebase", "?"}}, " &nbsp; Table statistics base (<b>-tablebase</b>) = <b>None</b><br>"},
      {{{"intflags", "I"}, {"dbintegrity", "NO-INTEGRITY"}}, "\t (<b>-i</b> = <b>I</b>)<br>"},
      {{{"dbintegrity", "NO-INTEGRITY"}}, " &nbsp; Database integrity = <b>no-integrity</b>"},
      // Markup in fields is escaped.
      {{{"a", "<i>x&y</i>"}},
       " &nbsp; Name of the AI file (<b>-a</b> flag): <b>&lt;i&gt;x&amp;y&lt;/i&gt;</b><br>"},
      {{{"users", "<script>"}}, "\t(<b>&lt;script&gt;</b> users,"},
  };
  // Tabs are written as "\t" in these cases, so the lines are compared as they are and do not go
  // through expand_tabs().
  for (const auto& c : cases) {
    // Every case starts from a new copy of the fixture, so its changes do not reach the next case.
    auto values = fixture();
    // Overwrites the fixture's value. A zero divisor such as an uptime of "", "0.0" or "?" is
    // reached this way, with the other fields still at their usual values; the quotient must then
    // be zero.
    for (const auto& [k, v] : c.change) values[k] = v;
    const std::vector<std::string> got = lines_of(status_body(record(values)).str());
    bool found = false;
    // The whole line has to be equal, including a leading tab or " &nbsp; " and the closing tags.
    // Its position is not looked at, so a case says what a line holds but not where it stands.
    for (const auto& l : got) found = found || l == c.line;
    // Lists the changed fields for the failure message, since the expected line by itself does not
    // tell which input led to it.
    std::string what;
    for (const auto& [k, v] : c.change) what += k + "=" + v + " ";
    EXPECT_TRUE(found) << what << "-> " << c.line;
  }
}

// The two functions treat trailing commas differently. The count leaves out empty fields at the
// end, so 99 numbers and 15 commas count as 99, but the split keeps them as empty pieces, 99 + 15
// = 114. Empty fields before a filled one do count: "a,,c" is 3. The count may go above 114, while
// the split stops there, so a record of 115 fields gives 115 and 114 pieces.
TEST(StatusReport, FieldCountAndSplit) {
  // Each field holds its own position as text, which lets a check on one piece show which field it
  // is. The tail is added without a separator, so any comma has to be part of it; a tail of ","
  // adds one empty field.
  auto fields_line = [](int n, const std::string& tail = "") {
    std::string s;
    // Encloses the loop that joins separators and numbers; the END macro after the loop belongs to
    // it.
    TQ_GCC_PR105329_BEGIN
    for (int i = 1; i <= n; ++i) s += (i > 1 ? "," : "") + std::to_string(i);
    TQ_GCC_PR105329_END
    return s + tail;
  };
  // "count" is what the report compares with 114, and "pieces" is the size of the list from the
  // split. An empty line has neither fields nor pieces, while ",,," has four empty pieces and
  // still counts as 0.
  struct Case {
    std::string line;
    int count;
    size_t pieces;
  } cases[] = {
      {fields_line(114), 114, 114},
      {fields_line(113), 113, 113},
      {fields_line(115), 115, 114},
      {fields_line(114, ",,,"), 114, 114},
      {fields_line(113, ","), 113, 114},                // empty last field
      {fields_line(99, ",,,,,,,,,,,,,,,"), 99, 114},    // fields 100 to 114 empty
      {"", 0, 0},
      {",,,", 0, 4},
      {"a,,c", 3, 3},                                   // inner empty field counts
      {fields_line(113, ",\r"), 114, 114},              // a carriage return is text
  };
  for (const auto& c : cases) {
    // Trailing commas alone must not turn a good record into an error: 114 fields with ",,," after
    // them still count as 114. With a carriage return after the last comma that field is no longer
    // empty, so 113 numbers and ",\r" make 114.
    EXPECT_EQ(status_field_count(c.line), c.count) << c.line;
    // For 114 fields followed by ",,," the text has 117 pieces, and the last three are dropped.
    EXPECT_EQ(split_status_record(c.line).size(), c.pieces) << c.line;
  }
  // The 115th piece and later are not fields.
  EXPECT_EQ(split_status_record(fields_line(116)).back(), "114");
}

TEST(StatusReport, FieldCountErrorBlock) {
  // The wording depends on the side of 114 on which the count lies: 113 is "too few" and 115 below
  // is "too many". The block opens and closes its own <pre>, so it can follow the created sentence
  // in place of the body.
  EXPECT_EQ(field_count_error("ff0220", "/h/pro/dbinfox.p", 113).str(),
            "<br>\n<pre>\n<font color=\"#ff0220\"><b>ERROR:</b> got too few fields from "
            "/h/pro/dbinfox.p: <b>113</b></font>\n</pre>\n");
  // The colour goes into an attribute value, so a double quote in it has to become "&quot;" or it
  // would end the attribute early. The path is plain text on the page and has its "<", "&" and ">"
  // escaped in the same way.
  EXPECT_EQ(field_count_error("ab\"x", "/p<&>/dbinfox.p", 115).str(),
            "<br>\n<pre>\n<font color=\"#ab&quot;x\"><b>ERROR:</b> got too many fields from "
            "/p&lt;&amp;&gt;/dbinfox.p: <b>115</b></font>\n</pre>\n");
}

}  // namespace
}  // namespace tq::show::dbreport
