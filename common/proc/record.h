// The record of a process in a file of ours (the run file, a database
// job's guard): "<pid> [<start time> [<word>...]]\n", the pid first, as
// readers of a bare pid expect.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tq {

// The record's text; `start` 0 leaves the start time and the words out.
std::string process_record(pid_t pid, unsigned long long start = 0,
                           const std::vector<std::string>& words = {});

struct ProcessRecord {
  pid_t pid = 0;
  unsigned long long start = 0;  // 0: none recorded
  std::vector<std::string> words;
};
// The record at the start of the file open at `fd`; none where it names no
// pid, with `err` the read's error (0: read, or empty).
std::optional<ProcessRecord> read_process_record(int fd, int& err);

}  // namespace tq
