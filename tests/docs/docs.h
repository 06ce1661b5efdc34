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

// The constant text of each ERROR and WARNING message in one C++ source
// text; see docs_test.cc for the rule.
std::vector<std::string> message_texts(const std::string& code);

}  // namespace docs
