// What the documentation tests read out of the documents, the manual pages
// and the sources.
#pragma once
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

// The constant text of each ERROR and WARNING message in one C++ source
// text; see docs_test.cc for the rule.
std::vector<std::string> message_texts(const std::string& code);

}  // namespace docs
