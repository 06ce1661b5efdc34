// A manual page's EXIT STATUS section, and a check of statuses that a
// program returned against it: the tests make each case happen and the
// page must name the status with the case's words.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/compiler_bugs.h"

namespace tqtest {

struct ExitEntry {
  std::string status;  // "0", "1", ... or "other"
  std::string text;    // what the page says of it, roff taken out
};

// The entries of the EXIT STATUS section of the page `path` (each ".TP",
// the status on the line after it, its text on the lines up to the next).
inline std::vector<ExitEntry> exit_statuses(const std::string& path) {
  std::ifstream in(path);
  std::vector<ExitEntry> entries;
  bool in_section = false, after_tp = false;
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(".SH ", 0) == 0) {
      in_section = l == ".SH EXIT STATUS" || l == ".SH \"EXIT STATUS\"";
      continue;
    }
    if (!in_section) continue;
    if (l == ".TP") {
      after_tp = true;
      continue;
    }
    if (after_tp) {
      entries.push_back({l, {}});
      after_tp = false;
      continue;
    }
    if (entries.empty()) continue;
    // A macro line's words, without the macro and roff's escapes.
    if (!l.empty() && l[0] == '.') l = l.find(' ') == std::string::npos ? "" : l.substr(l.find(' ') + 1);
    TQ_GCC_PR105329_BEGIN
    for (std::size_t p; (p = l.find("\\-")) != std::string::npos;) l.replace(p, 2, "-");
    TQ_GCC_PR105329_END
    for (std::size_t p; (p = l.find('"')) != std::string::npos;) l.erase(p, 1);
    std::string& t = entries.back().text;
    t += (t.empty() ? "" : " ") + l;
  }
  return entries;
}

// One case a test made happen: what the program returned, and words the
// page's entry for that status must hold.
struct ExitCase {
  std::string what;
  int status;
  std::string words;
};

// Each case's status is in the page (by its number, or as "other" when no
// entry has the number), its entry holds the case's words, and every entry
// of the page was seen.
inline void expect_page_lists(const std::string& page, const std::vector<ExitCase>& cases) {
  const std::vector<ExitEntry> entries = exit_statuses(page);
  ASSERT_FALSE(entries.empty()) << page << " has no EXIT STATUS entries";
  std::set<std::string> seen;
  for (const ExitCase& c : cases) {
    const ExitEntry* entry = nullptr;
    for (const ExitEntry& e : entries)
      if (e.status == std::to_string(c.status)) entry = &e;
    for (const ExitEntry& e : entries)
      if (!entry && e.status == "other") entry = &e;
    if (!entry) {
      ADD_FAILURE() << page << " lists no status " << c.status << " (" << c.what << ")";
      continue;
    }
    seen.insert(entry->status);
    EXPECT_NE(entry->text.find(c.words), std::string::npos)
        << page << ": status " << entry->status << " (" << c.what << ", returned " << c.status
        << ") does not say \"" << c.words << "\": " << entry->text;
  }
  for (const ExitEntry& e : entries)
    EXPECT_TRUE(seen.count(e.status)) << page << ": status " << e.status
                                      << " was not made to happen: " << e.text;
}

}  // namespace tqtest
