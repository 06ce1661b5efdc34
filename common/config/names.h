// Name checks and every path the system builds from configured names.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

// [A-Za-z0-9][A-Za-z0-9._-]* : host section names and service words.
bool valid_name(const std::string& s);
// No NUL or control character (query values).
bool clean_text(const std::string& s);

// The one splitter for ifs/fss: runs of white space, "," and ";".
std::vector<std::string> split_list(const std::string& value);
// ifs items: no "/", "=", ","; not "." or "..". ":" belongs to alias names
// (eth0:1); librrd readers of paths and texts escape it.
bool valid_interface(const std::string& s);
// fss items begin with "/" and hold no control characters.
bool valid_mount(const std::string& s);
// "/var/log" -> "%var%log".
std::string mount_to_target_part(const std::string& m);
// Target names as used in file names: no "/", not "." or "..", no NUL/control.
bool valid_target(const std::string& t);

// Paths below the statistics directory. Callers pass checked names.
std::string host_dir(const std::string& statdir, const std::string& host);
std::string db_dir(const std::string& statdir, const std::string& host,
                   const std::string& service);
std::string rrd_path(const std::string& dir, const std::string& target);
// A month file's name, "<YYYYMM>.csv" of the local time `t`, and its path.
std::string month_file_name(long t);
std::string month_file(const std::string& dir, long t);
// The year and month (1 to 12) that a month file's name tells; none for a
// name of another form.
struct YearMonth {
  int year = 0;
  int month = 0;
};
std::optional<YearMonth> month_of_name(std::string_view name);

}  // namespace tq
