// The trelvix.ini format shared by every program: reader, lookup with the
// :default: fallback, section scan, `disabled` and `hash`.
#pragma once
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/log/log.h"      // LineText
#include "common/text/numbers.h"  // settings are read as numbers with setting_number

namespace tq {

// One value: a single text, or a list (repeated key or here-document).
struct Value {
  bool is_list = false;
  std::string text;               // when !is_list
  std::vector<std::string> list;  // when is_list
  unsigned line = 0;              // of the key's first line in its file; 0: none
  // Of the key line that gave the value single() takes: a key set again
  // further down is used from there.
  unsigned used_line = 0;

  // The value where one text is expected: a list gives its last element.
  std::string single() const;
  // The value as elements: a text gives one element.
  std::vector<std::string> elements() const;
};

using KeyMap = std::map<std::string, Value>;

class Config {
 public:
  Config();
  // Lookup with the per-key :default: fallback; nullptr when neither has it.
  const Value* lookup(const std::string& section, const std::string& key) const;
  // The single text of a lookup ("" when missing).
  std::string get(const std::string& section, const std::string& key) const;
  // Set: present, not empty and not exactly "0".
  bool is_set(const std::string& section, const std::string& key) const;
  // The single text when set, else the default.
  std::string get_or(const std::string& section, const std::string& key,
                     const std::string& dflt) const;
  // A list-valued setting joined with blanks (ifs, fss); "" when not set.
  std::string joined(const std::string& section, const std::string& key) const;
  // "name=value" elements of a key-list value into a map; empty when not set.
  std::map<std::string, std::string> hash(const std::string& section,
                                           const std::string& key) const;
  // True when the section's active (or dbactive for host:service) key holds
  // a disabled word.
  bool disabled(const std::string& section) const;
  bool has_section(const std::string& section) const;
  std::vector<std::string> section_names() const;  // sorted byte-wise

  std::map<std::string, KeyMap> sections;
  std::string file_name;
  // A number of its own for each text read (0 for one built in code), so
  // that what was taken from one configuration is never used for another.
  unsigned long serial = 0;
};

// The reader. A file that gives no configuration says why: mal-formed lines
// as error texts (the file is refused whole), or else one reason (it cannot
// be opened, is a directory, is empty, is no text, is larger than
// kMaxConfigSize, or its first line that is neither blank nor a comment does
// not begin with "["). A file that is not there is `missing`, said nowhere.
struct ReadResult {
  std::optional<Config> config;
  std::vector<std::string> errors;
  std::string reason;
  bool missing = false;
  bool no_section = false;  // read, but no section header came first
  // The file as it was opened, before its bytes were read (st_ino 0: not
  // opened): what changes with any write or replacement of it.
  struct stat file {};
};
// Larger configurations are refused unread: each run of each program reads
// the whole file.
constexpr unsigned long long kMaxConfigSize = 16ull << 20;
// Reads one descriptor: a file that holds a NUL byte is no text.
ReadResult read_config_file(const std::string& path);
ReadResult parse_config_text(const std::string& text, const std::string& name);
// Why a file gave no configuration, on one line: the error texts joined by
// blanks (the quoted line of a mal-formed one after a blank, as quoted
// text), else the reason, else, for a file that is not there, the system's
// text for that.
LineText unread_reason(const ReadResult& r);
// "WARNING: could not read <file>: <why>" as unread_reason has it: the
// program's name goes before it on standard output (Log::undated_line).
LineText unread_warning(const std::string& file, const ReadResult& r);

bool is_disabled_value(const std::string& v);

// The polling interval's default, in minutes.
constexpr double kDefaultPollingMinutes = 5;
// The polling interval (minutes) that a step and a page's refresh come
// from: at most one day. A longer one (or one that is no finite number) is
// out of range; the callers warn and take the default.
constexpr double kMaxPollingMinutes = 1440;
bool polling_in_range(double minutes);
// The warning for a polling interval out of range, naming the setting and
// its text as configured.
std::string polling_range_warning(const std::string& setting, const std::string& text);
// The polling interval as configured: polling_interval, else
// calling_interval, else the default's text.
std::string polling_setting(const Config& cfg);

// Hosts and their database services, in name order.
struct Scan {
  std::vector<std::string> hosts;
  std::map<std::string, std::vector<std::string>> services;  // host -> words
  std::vector<std::string> invalid;  // section names that are no valid words
  std::string error;  // "<file>: [h:s]: host h is not yet defined", or ""
};
Scan scan_sections(const Config& cfg);

// Candidate list for the configuration file, in search order, each path
// once; an unset or empty HOME gives no candidate.
std::vector<std::string> config_candidates(const std::string& arg,
                                           const std::string& home);
// The list with each path once (at its first place); "a//b" is "a/b".
std::vector<std::string> unique_candidates(std::vector<std::string> candidates);

}  // namespace tq
