// tqdbrrd's log line and fatal error. Many copies of the tool append to one
// log file at once, so every line is built whole and written with one write.
#pragma once
#include <string>

#include "common/log/log.h"

namespace tq::dbrrd {

// Takes the log file name (the fourth argument, untrimmed) and routes the
// shared log routines (the RRD writer's lines) through logmessage below.
void init_log(const std::string& logfile);

// One line: the plain form on standard output for "-", else the dated form
// appended to the file. When the file cannot be opened the line and the
// open failure go to standard error, later lines follow them there, and the
// run goes on; exit_status() then gives the error number.
void logmessage(const LineText& text);

// "ERROR: " and the text, then the end of the program: status 1, or the
// error number of a log file that could not be opened.
[[noreturn]] void fatal(const LineText& text);

// The one WARNING of what the judge moved aside in this run, where it moved
// anything (fatal writes it too).
void flush_moved_aside();

// The errno of the failed log file open; else 1 when an RRD file could not
// be written (a failed create or update, a clock that went back), as the
// gatherers end; else 0.
int exit_status();

}  // namespace tq::dbrrd
