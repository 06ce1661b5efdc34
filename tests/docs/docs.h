// What the documentation tests read out of the documents, the manual pages
// and the sources.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace docs {

std::string source(const std::string& rel);  // a file of the source tree, whole

// The keys trelvix.ini(5) documents: (section, key), from each ".TP" then
// ".B <key>" in a ".SS <section>" of its KEYS section.
std::vector<std::pair<std::string, std::string>> manual_keys(const std::string& page);

// The options a manual page's OPTIONS section names (each word beginning
// with "-" on the line after a ".TP"), with roff's "\-" read as "-".
std::vector<std::string> manual_options(const std::string& page);

// A Markdown code block (a run of lines indented by four blanks or more,
// blank lines within it included), unindented, and the line it starts on.
struct CodeBlock {
  int line = 0;
  std::vector<std::string> lines;
};
std::vector<CodeBlock> code_blocks(const std::string& text);

// Whether a block holds commands for the shell, not the text of a file
// (a file named in its first comment, a section of an ini file or a unit,
// a cron line, lighttpd's or ssh's lines).
bool is_shell_block(const CodeBlock& block);

// The delimiters of the here-documents a shell block opens and never
// closes.
std::vector<std::string> unclosed_here_documents(const std::vector<std::string>& lines);

// A message of the code as a pattern: its constant text, with kGap where
// a value goes in; `forms` holds one pattern for each way its conditions
// may go ("a" : "b"), the line is where it begins. A message begins at a
// string literal that holds "ERROR: " or "WARNING: " (at its start or
// after "<program>: "), or at the argument of error() and fatal() and the
// text of the viewer's fail(outcome, text), which put "ERROR: " in front;
// it runs to the end of its expression (and of the items of a brace list
// it stands in), one line at most. A name declared with a text (`const
// std::string end = ok ? ", ended" : "; refused"`, `constexpr char kSkipped[]
// = "..."`) stands for that text; std::string(), html_text() and the like
// for their argument's; any other name or call is a value.
inline constexpr char kGap = '\x01';
struct Message {
  int line = 0;
  std::vector<std::string> forms;
};
// The texts a source names kSomething, for the messages of other sources.
using Constants = std::map<std::string, std::vector<std::string>>;
Constants constants(const std::string& code);
std::vector<Message> messages(const std::string& code, const Constants& elsewhere = {});

// Whether a line quoted in a document (each "<...>" a value, "..." text
// left out) stands for a message's pattern whole: the message's longest
// run of words (between two values) is in the line as it is, and the
// line matches it from start to end, a "<...>" or "..." of the line
// standing for any part of the pattern.
bool stands_for(const std::string& quoted, const std::string& form);
// A pattern with "<>" where the values go.
std::string shown(const std::string& form);

}  // namespace docs
