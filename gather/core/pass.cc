#include "gather/core/pass.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/compiler_bugs.h"
#include "common/config/configkeys.h"
#include "common/config/dbclient.h"
#include "common/config/names.h"
#include "common/fd.h"
#include "common/files/judge.h"
#include "common/flagdir/flagdir.h"
#include "common/flagdir/flagnames.h"
#include "common/flagdir/passrun.h"
#include "common/log/log.h"
#include "common/net/probe.h"
#include "common/proc/proc.h"
#include "common/proc/remote.h"
#include "common/store/dirs.h"
#include "common/store/rrdstore.h"
#include "common/text/commit_line.h"
#include "common/text/numbers.h"
#include "common/text/text.h"
#include "common/text/version.h"
#include "gather/collectors/collectors.h"
#include "gather/core/background.h"

namespace tq {

PassOptions parse_command_line(int argc, char** argv) {
  PassOptions o;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && is_help_word(args[0])) {
    o.help = true;
    return o;
  }
  if (!args.empty() && (iequals(args[0], "-n") || iequals(args[0], "-no-rrd-update"))) {
    o.rrd_update = false;
    args.erase(args.begin());
  }
  if (!args.empty() && !is_missing(args[0])) o.ini_arg = args[0];
  return o;
}

std::string help_text(const Gatherer& gatherer) {
  const std::string program = gatherer.name;
  return "\n " + std::string(kProductLine) + "\n"
         " " + std::string(kNotice) + "\n"
         " " + std::string(kReleaseLine) + "\n"
         " " + std::string(kCommitLine) + "\n"
         "\n " + program + ": sampling " + gatherer.samples + "\n"
         "\n Usage: " + program + " [-no-rrd-update] [ini-file]\n"
         "        " + program + " -help\n\n";
}

std::string find_home(const std::string& start_dir) {
  const char* env = std::getenv("TRELVIX");
  std::string home = is_missing(env) ? start_dir : std::string(env);
  if (home.size() >= 5 && home.compare(home.size() - 5, 5, "/bin/") == 0)
    home.resize(home.size() - 5);
  else if (home.size() >= 4 && home.compare(home.size() - 4, 4, "/bin") == 0)
    home.resize(home.size() - 4);
  return home;
}

static std::string real_cwd() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return ".";
  char res[PATH_MAX];
  if (!::realpath(buf, res)) return buf;
  return res;
}

// What an ending signal removes besides the running command.
static void end_on_signal() {
  clear_guard_of_running_client_on_signal();
  PassRun::remove_on_signal();
}

// Each reason a candidate was not read goes to standard error, which the
// cron line keeps; tqgather's warning on standard output stays as it was,
// formed as every line is: one line, escaped, within the bound.
// With no configuration there is no log file yet: the last line names
// every candidate with its reason, on standard error alone.
static void load_config(Pass& p) {
  const std::vector<std::string> cands = config_candidates(p.opts.ini_arg, p.home);
  std::string list;
  LineText reasons;
  for (const auto& c : cands) {
    ReadResult r = read_config_file(c);
    if (r.config) {
      p.cfg = std::move(*r.config);
      return;
    }
    const LineText why = unread_reason(r);
    list += (list.empty() ? "" : " ") + c;
    reasons += (reasons.empty() ? "" : "; ") + c + ": " + why;
    if (r.missing) continue;
    // A text that does not begin with a section: tqgather passes it over
    // silently there, tqgather2 says so.
    if (!r.no_section || p.warn_unread_config) {
      std::fflush(stdout);
      write_all(1, Log::get().undated_line(unread_warning(c, r)));
    }
    Log::get().to_stderr("WARNING: could not read " + c + ": " + why);
  }
  Log::get().to_stderr("ERROR: no config files found in (" + list + "): " + reasons);
  std::exit(2);
}

// A path as the refusal names it: relative ones are the home's.
static std::string from_root(const std::string& path) {
  return path.empty() || path[0] == '/' ? path : real_cwd() + "/" + path;
}

// The directory that decides whose `path` is: the path itself when it
// exists, else the nearest directory above it that does, in which the
// missing part would be made. False when none can be read.
static bool owner_of_place(std::string path, struct stat& st, std::string& found) {
  path = from_root(path);
  for (;;) {
    if (::stat(path.c_str(), &st) == 0) {
      found = path;
      return true;
    }
    if ((errno != ENOENT && errno != ENOTDIR) || path == "/" || path.empty()) return false;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

// The first directory that belongs to another user and that the pass
// would write into or make a directory or file in: the statistics, each
// host's and database's directory in them, the flag directory (or, for
// each one missing, the directory it would be made in), and the
// directory of a log that is missing. "" when there is none.
static std::string foreign_directory(const Pass& p, const std::string& logfile, struct stat& st) {
  std::string found;
  auto foreign = [&](const std::string& path) {
    return owner_of_place(path, st, found) && st.st_uid != ::geteuid();
  };
  if (foreign(p.statdir)) return found;
  for (const auto& host : p.scan.hosts) {
    if (foreign(host_dir(p.statdir, host))) return found;
    const auto svcs = p.scan.services.find(host);
    if (svcs == p.scan.services.end()) continue;
    for (const auto& svc : svcs->second)
      if (foreign(db_dir(p.statdir, host, svc))) return found;
  }
  if (foreign(p.cfg.get_or(":system:", "flagdir", "/tmp/trelvix"))) return found;
  // A log that exists is only written to; a missing one is made beside it.
  if (logfile != "-" && ::access(logfile.c_str(), F_OK) != 0 && errno == ENOENT) {
    const std::string log = from_root(logfile);
    const auto slash = log.rfind('/');
    const std::string dir = slash == 0 ? "/" : log.substr(0, slash);
    if (::stat(dir.c_str(), &st) == 0 && st.st_uid != ::geteuid()) return dir;
  }
  return "";
}

// Root running a pass in a home whose statistics (or any directory of them
// that the pass would write into) belong to the gatherer's user would leave
// root's files there, and every later pass of that user would fail on them:
// refuse before anything is made, and say how to run the pass instead.
static void refuse_foreign_home(const Pass& p, int argc, char** argv) {
  if (::geteuid() != 0) return;
  struct stat st {};
  const std::string statdir = foreign_directory(p, Log::get().file, st);
  if (statdir.empty()) return;
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string command = shell_word("TRELVIX=" + p.home) + " " +
                        shell_word(n > 0 ? std::string(exe, static_cast<size_t>(n)) : argv[0]);
  TQ_GCC_PR105329_BEGIN
  for (int i = 1; i < argc; ++i) command += " " + shell_word(argv[i]);
  TQ_GCC_PR105329_END
  std::string owner;
  if (const passwd* pw = ::getpwuid(st.st_uid)) {
    owner = pw->pw_name;
    command = "runuser -u " + shell_word(owner) + " -- env " + command;
  } else {
    // runuser wants a name; setpriv takes the bare ids.
    owner = "uid " + std::to_string(st.st_uid);
    command = "setpriv --reuid=" + std::to_string(st.st_uid) +
              " --regid=" + std::to_string(st.st_gid) + " --clear-groups env " + command;
  }
  Log::get().to_stderr("ERROR: refusing to run as root: " + statdir + " belongs to " + owner +
                       "; run the pass as its owner: " + command);
  std::exit(1);
}

void config_warning(const LineText& text) { Log::get().message_and_stderr(text); }

// Help ends the program here; otherwise the options of the pass.
static void read_command_line(Pass& p, const Gatherer& program, int argc, char** argv) {
  p.opts = parse_command_line(argc, argv);
  if (p.opts.help) {
    std::fputs(help_text(program).c_str(), stdout);
    std::exit(0);
  }
}

static void enter_home(Pass& p) {
  p.home = find_home(real_cwd());
  if (::chdir(p.home.c_str()) != 0) {
    // Stays in the start directory, as before.
  }
}

// Sections with names no path may be built from are skipped; a database
// section of an unknown host ends the pass.
static void check_sections(Pass& p) {
  for (const auto& bad : p.scan.invalid)
    logmessage("ERROR: invalid host or service name in section [" + quoted(bad) + "], skipped");
  for (const auto& line : unknown_key_warnings(p.cfg)) config_warning(line);
  for (const auto& line : number_warnings(p.cfg, p.reads)) config_warning(line);
  for (const auto& line : environment_warnings(p.cfg)) config_warning("WARNING: " + line);
  if (!p.scan.error.empty()) error(p.scan.error);
}

// A pass that cannot use the flag directory, or finds another pass running,
// ends 1 with its line in the log and on standard error, as every other
// such pass does: run by hand, it says why on the terminal.
[[noreturn]] static void end_pass_failed(const std::string& text) {
  Log::get().note_failure(text);
  logmessage("ERROR: " + text);
  end_pass();
}

static void open_flag_dir(Pass& p) {
  p.flagdir = p.cfg.get_or(":system:", "flagdir", "/tmp/trelvix");
  std::string err = make_flag_dir(p.flagdir);
  if (!err.empty()) end_pass_failed(err);
  err = check_flagdir(p.flagdir);
  if (!err.empty()) end_pass_failed("refusing flag directory " + err);
  // Accepted as older homes have it, but without the sticky bit the web
  // server's user may rename the pass lock away during a pass.
  struct stat st {};
  if (::stat(p.flagdir.c_str(), &st) == 0 && (st.st_mode & S_IWGRP) && !(st.st_mode & S_ISVTX)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    logmessage("WARNING: flag directory " + p.flagdir + " (mode " + mode +
               ") lacks the sticky bit: its group may rename or remove the pass's files; run "
               "chmod 3775 " + shell_word(p.flagdir));
  }
  // The databases of the configuration are all the port rule may ask for.
  std::vector<std::pair<std::string, std::string>> ports;
  for (const auto& [host, services] : p.scan.services)
    for (const auto& service : services) ports.emplace_back(host, service);
  p.snap = port_flag_snapshot(p.flagdir, ports);
}

// Ends the program when another pass holds the run file or it cannot be
// made.
static void take_pass_run_file(Pass& p) {
  const std::string run = run_file_path(p.flagdir), lock = pass_lock_path(p.flagdir);
  // From here on an interrupt takes the running command and our run file
  // with it (there is none to remove until it is taken), and the guard
  // record of a database client.
  end_children_on_signals(&end_on_signal);
  RunFileOutcome rf = take_run_file(run, lock, static_cast<long>(std::time(nullptr)));
  PassRun& held = PassRun::get();
  held.lock = std::move(rf.lock_fd);
  // Known before the first warning: a log that cannot be opened must not
  // leave our new run file behind.
  if (rf.result == RunFile::Taken) held.own(run, rf.dev, rf.ino);
  if (!rf.replaced.empty()) logmessage(rf.replaced);
  if (!rf.moved.empty()) logmessage(rf.moved);
  if (rf.taken_over)
    logmessage("WARNING: taking over " + run + " of pid " + rf.earlier_pid + ", " +
               std::to_string(rf.earlier_age) + " s old: the pass that wrote it is gone");
  if (rf.pid_errno)
    logmessage("WARNING: could not write the pid into " + run + ": " +
               errno_text(rf.pid_errno));
  if (rf.remove_errno)
    logmessage("WARNING: could not remove " + run + ": " + errno_text(rf.remove_errno));
  switch (rf.result) {
    case RunFile::Refused:
      // Nothing of it is used or removed: its owner is named, to be asked,
      // in the log and on standard error (which cron keeps).
      end_pass_failed(rf.refused);
    case RunFile::Busy:
      if (!rf.unproven.empty()) {
        // No pass may run, yet none may be running: said as it is, and
        // the status line goes to standard error, which cron keeps.
        Log::get().note_failure("the pass lock's holder could not be proven", lock);
        logmessage(unproven_holder_error(lock, rf.unproven, "no pass runs"));
        end_pass();
      }
      if (rf.held_age >= 0)
        logmessage("WARNING: " + run + " is " + std::to_string(rf.held_age) +
                   " s old, but the pass that took it is still running");
      end_pass_failed("another tqgather is running");
    case RunFile::CreateFailed: {
      // A file that is there but cannot be opened was not to be created.
      struct stat st {};
      if (!rf.create_text.empty()) end_pass_failed(rf.create_text);
      end_pass_failed((::lstat(rf.failed_path.c_str(), &st) == 0 ? "could not open "
                                                                    : "could not create ") +
                       rf.failed_path + ": " + errno_text(rf.create_errno));
    }
    case RunFile::Taken:
    case RunFile::NotTaken:
      break;
  }
}

static void read_polling_interval(Pass& p) {
  p.polling_text = polling_setting(p.cfg);
  bool text_after = false;
  const std::optional<double> minutes = setting_number(p.polling_text, &text_after);
  p.polling_minutes = minutes.value_or(kDefaultPollingMinutes);
  // Handed on as the number read, as its warning says: what follows it
  // ("2,5", "10min") would be a field more or no number to the procedure.
  if (minutes && text_after) p.polling_text = fmt_g15(*minutes);
  if (!minutes || !polling_in_range(p.polling_minutes)) {
    // A step that librrd cannot take would cost every new RRD file.
    config_warning(minutes ? polling_range_warning("polling interval", p.polling_text)
                           : "WARNING: polling interval '" + p.polling_text +
                                 "' is no number of minutes; taking " +
                                 fmt_g15(kDefaultPollingMinutes));
    p.polling_minutes = kDefaultPollingMinutes;
    p.polling_text = fmt_g15(kDefaultPollingMinutes);
  }
}

static std::string command_timeout_warning(const std::string& text) {
  using namespace collectors;
  return "WARNING: command_timeout '" + text + "' is no number of seconds from " +
         fmt_g15(kShortestCommandTimeout) + " to " + fmt_g15(kLongestCommandTimeout) +
         "; taking " + fmt_g15(kDefaultCommandTimeout);
}

// The limit of every command and name lookup of the pass.
static void read_command_timeout(Pass& p) {
  if (p.cfg.is_set(":system:", "command_timeout")) {
    const std::string t = p.cfg.get(":system:", "command_timeout");
    const double v = setting_number(t).value_or(0);
    // Below a second, every command would be ended before it could answer.
    if (v >= collectors::kShortestCommandTimeout && v <= collectors::kLongestCommandTimeout)
      p.command_timeout = v;
    else
      config_warning(command_timeout_warning(t));
  }
  collectors::set_command_timeout(p.command_timeout);
  limit_lookups(p.command_timeout, &log_unknown_name);
}

// The day's look at the tree's modes leaves this mark.
constexpr const char* kModesMark = ".modes-checked";

// A mark of the day's look, as the judge finds it: a regular file of ours
// alone, with no other name (a hard link to a month file would be dated by
// every append to it) and no other writer (who could date it), made
// neither ahead of now nor a day ago.
static bool fresh_mark(const Judged& mark, time_t now) {
  return mark.trust == Trust::Ours && S_ISREG(mark.st.st_mode) && mark.st.st_mtime <= now &&
         now - mark.st.st_mtime < 24 * 3600;
}

// A new mark of ours in the tree. What stands at its name is judged as any
// entry of the tree is, by a look that opens and follows nothing (a FIFO is
// never waited on, a link never written through): another user's thing
// moved aside by the one mover, root's left in view with its ERROR (the
// walk is then made again by every pass until root gives it back); a name
// of ours removed, so that a hard link to another file loses that name,
// never its data. The mark is made anew, never dated through an open of
// what was there, and a mark of another user's costs no later pass a walk.
static void renew_mark(const TreeDir& tree, const struct stat& before) {
  const std::string mark = tree.path + "/" + kModesMark;
  const int at = tree.fd.get();
  // What a pass of an older release, killed while it moved a thing aside,
  // left beside it.
  remove_left_aside(mark);
  struct stat found {};
  const TreeFile there = clear_tree_name(at, tree.path, kModesMark, found);
  if (there.entry == TreeEntry::Refused) {
    logmessage("ERROR: " + there.error);
    return;
  }
  if (there.entry == TreeEntry::Own &&
      ::unlinkat(at, kModesMark, S_ISDIR(found.st_mode) ? AT_REMOVEDIR : 0) == 0) {
    // As it stood before the walk, which may have copied the file whose
    // second name it was.
    const bool same = before.st_ino == found.st_ino && before.st_dev == found.st_dev;
    const struct stat& was = same && before.st_nlink > found.st_nlink ? before : found;
    if (!S_ISREG(was.st_mode) || was.st_nlink != 1)
      logmessage("WARNING: " + mark + " was " + what_is(was) + ", not the pass's own mark; removed");
  }
  const mode_t mode = new_mode(0644);
  const Fd made(::openat(at, kModesMark,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (made.valid()) make_own(made.get(), mode);
}

// What a pass under a umask such as 002 left writable for the web server's
// user, who shares the group. This release's writers leave nothing so, and
// a walk of a large tree costs a few tenths of a second: it is made once a
// day (a mark of ours in the tree says when), so that what an older
// release or a hand widened since is mended within a day.
static void mend_statdir(const TreeDir& tree, const std::string& flagdir) {
  const Judged mark = judge_at(tree.fd.get(), kModesMark);
  if (fresh_mark(mark, std::time(nullptr))) return;
  if (const size_t n = mend_others_write(tree.path, flagdir); n > 0)
    logmessage("WARNING: " + std::to_string(n) + " files and directories under " + tree.path +
               " were writable by the group or others (made under a umask such as 002); "
               "the pass removed those write bits");
  // Once the walk has taken the group's write from stats/, no other user
  // can put anything at the mark's name.
  renew_mark(tree, mark.st);
}

TreeDir open_host_dir(const Pass& p, const std::string& host) {
  std::string err;
  TreeDir dir = open_tree_dir(p.tree, host, err);
  if (dir.ok()) return dir;
  // What the judge refused (root's directory, a link that leads where
  // others may change it, a directory above it that others may write)
  // costs this host and its databases, whose directories lie in it; the
  // other hosts are sampled.
  if (!err.starts_with("refusing ")) error(err);
  Log::get().note_failure("a host's directory was refused", dir.path);
  logmessage("ERROR: " + err + "; [" + host + "] and its databases not sampled");
  return dir;
}

const TreeDir* HostDir::open(const Pass& p) {
  if (refused) return nullptr;
  if (!dir.ok()) {
    dir = open_host_dir(p, host);
    refused = !dir.ok();
  }
  return refused ? nullptr : &dir;
}

void finish_statdir(const Pass& p) {
  if (const std::string moved = moved_aside_line(); !moved.empty()) logmessage(moved);
  if (const std::string mended = tree_mended_warning(p.statdir); !mended.empty())
    logmessage(mended);
  mend_statdir(p.tree, p.flagdir);
}

Pass start_pass(const Gatherer& program, int argc, char** argv) {
  Pass p;
  p.program = program.name;
  p.reads = program.reads;
  p.warn_unread_config = program.warn_unread_config;
  Log& log = Log::get();
  log.program = p.program;
  log.fatal_to_stderr = true;
  read_command_line(p, program, argc, argv);
  enter_home(p);
  load_config(p);
  p.statdir = p.cfg.get_or(":system:", "statdir", p.home + "/stats");
  p.scan = scan_sections(p.cfg);
  log.file = p.cfg.get_or(":system:", "logfile", p.home + "/trelvix.log");
  refuse_foreign_home(p, argc, argv);
  check_sections(p);
  open_flag_dir(p);
  take_pass_run_file(p);
  std::string err;
  p.tree = open_tree_top(p.statdir, p.flagdir, "statistics directory", err);
  if (!p.tree.ok()) error(err);
  p.workdir = real_cwd();
  read_polling_interval(p);
  read_command_timeout(p);
  p.own_ip = own_ipv4();
  return p;
}

void end_pass() {
  Log& log = Log::get();
  if (const std::string moved = moved_aside_line(); !moved.empty()) logmessage(moved);
  PassRun::get().remove();
  if (!log.failed()) std::exit(0);
  std::fflush(stdout);
  write_all(2, log.failure_line() + "\n");
  std::exit(1);
}

std::string sampling_window(const Config& cfg, const std::string& section,
                            const std::string& key) {
  using collectors::kDefaultWindow, collectors::kShortestWindow, collectors::kLongestWindow;
  if (!cfg.is_set(section, key)) return std::to_string(kDefaultWindow);
  std::string v = cfg.get(section, key);
  bool text_after = false;
  const std::optional<double> n = setting_number(v, &text_after);
  if (!n) {
    config_warning("WARNING: [" + section + "]: " + key + " '" + quoted(v) +
                   "' is no number of seconds; taking " + std::to_string(kDefaultWindow));
    return std::to_string(kDefaultWindow);
  }
  if (*n < kShortestWindow) return std::to_string(kShortestWindow);
  // Every time limit is finite: a window beyond a day would make the
  // command's limit (the window on top of command_timeout) endless.
  if (!(*n <= kLongestWindow)) {
    config_warning("WARNING: [" + section + "]: " + key + " '" + quoted(v) + "' is more than " +
                   std::to_string(kLongestWindow) + " seconds; taking " +
                   std::to_string(kDefaultWindow));
    return std::to_string(kDefaultWindow);
  }
  // The procedure gets the number that was read, as the warning says: what
  // follows it ("15s", "30,5") would be no number there, or a field more.
  return text_after ? fmt_g15(*n) : v;
}

double database_limit(const Pass& p, const std::string& window) {
  return p.command_timeout + leading_number(window);
}

// The longest a try of the gatherers' ping may wait, in seconds; for a
// "stream" try whose connection is given up sooner, that limit too.
static std::string ping_try_text(const std::string& mode, double timeout) {
  const double most = gatherer_ping_try_limit(mode, timeout);
  const double connect = gatherer_connect_limit(timeout);
  if (mode != "stream" || connect == most) return fmt_g15(most);
  return fmt_g15(most) + " s, each connection given up after " + fmt_g15(connect);
}

bool host_answers(const HostSettings& host) {
  if (!host.timeout_warning.empty()) config_warning(host.timeout_warning);
  constexpr int kTries = 2;
  // The word names a ping facility outside the system; this system offers
  // none, so nothing is sent and no try can be answered.
  if (host.ping_timeout && host.pingmode == "external") {
    logmessage("WARNING: [" + quoted(host.name) +
               "]: pingmode 'external' needs an outside ping facility, and this system has "
               "none; not sampled");
    return false;
  }
  PingOutcome r;
  if (host.ping_timeout)
    r = ping_host_outcome(host.name, host.pingmode, *host.ping_timeout, kTries);
  if (!r.answered) {
    logmessage("WARNING: no pinger for host " + quoted(host.name) + " (pingmode '" +
               quoted(host.pingmode) + "', timeout '" + quoted(host.timeout) + "'), host skipped");
    return false;
  }
  if (*r.answered > 0) return true;
  // As a database whose port does not answer: a mistyped name or a host
  // that is down is told once per pass, not only by the index's light.
  if (!r.addressed)
    logmessage("WARNING: [" + quoted(host.name) + "]: no address for the name; not sampled");
  else
    logmessage("WARNING: [" + quoted(host.name) + "]: no answer to the ping (pingmode '" +
               host.pingmode + "', " + std::to_string(kTries) + " tries of " +
               ping_try_text(host.pingmode, *host.ping_timeout) + " s); not sampled");
  return false;
}

bool port_answers(Pass& p, const std::string& host, const std::string& service) {
  std::string sec = host + ":" + service;
  const std::optional<int> port = service_port(service);
  if (!port) {
    // Nothing could reach the database; without this line the only sign
    // would be its red light.
    logmessage("ERROR: [" + quoted(sec) + "]: the service '" + quoted(service) +
               "' is neither a port number nor a name in the services database; not sampled");
    return false;
  }
  // A timeout that sets up no pinger still lets a fresh lock file answer:
  // the lock-file rule comes before the probe.
  const ProbeTimeout timeout = probe_timeout(p.cfg, sec);
  if (!timeout.warning.empty()) config_warning(timeout.warning);
  const long now = static_cast<long>(std::time(nullptr));
  auto r = probe_port(host, service, timeout.seconds.value_or(0), p.flagdir, p.snap, now);
  if (r && *r == 1) return true;
  // A database left out is said once per pass, with what kept it out: a
  // fresh port lock with its down marker, or the probe.
  const std::string lock = lock_path(p.flagdir, host, service);
  const std::string marker = marker_path(p.flagdir, host, service);
  if (!r)
    logmessage("WARNING: no pinger for database [" + quoted(sec) + "] (timeout '" +
               quoted(timeout.text) + "'), not sampled");
  else if (present(p.snap, lock) && now - p.snap[lock] < kFreshLockSeconds && present(p.snap, marker))
    logmessage("WARNING: [" + quoted(sec) + "]: marked down by " + quoted(marker) +
               "; not sampled");
  else if (const std::string number = std::to_string(*port); number == service)
    logmessage("WARNING: [" + quoted(sec) + "]: port " + number +
               " did not answer; not sampled");
  else
    logmessage("WARNING: [" + quoted(sec) + "]: port " + quoted(service) + " (" + number +
               ") did not answer; not sampled");
  return false;
}

std::string remote_shell_word(const Pass& p, const HostSettings& host) {
  return runs_here(host.remsh, [&] { return is_localhost(host.name, p.own_ip); }) ? "-"
                                                                               : host.remsh;
}

bool client_argv(const Config& cfg, const std::string& host, const std::string& service,
                 const std::string& client, const std::string& procedure,
                 const std::string& month_file, const std::string& window,
                 std::vector<std::string>& argv) {
  return client_argv(cfg, host, service, client, procedure, month_file + "," + window, argv);
}

bool readable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

}  // namespace tq
