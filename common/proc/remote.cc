/*
 * Builds the words that go in front of a host's commands and the argument vectors made with them.
 * remote_prefix checks the settings and fills a RemotePrefix; prefixed_argv and c_locale_argv then
 * join it with a command, and remote_shell_fault judges a run by the same prefix. The prefix's
 * remote flag decides in each of these whether a remote shell or this machine is meant.
 */
#include "common/proc/remote.h"

#include "common/proc/proc.h"
#include "common/text/text.h"

namespace tq {

namespace {

// The part before the first "=" must be a plain variable name: "LANG=C" passes, "=C" and "1A=x" do
// not.
bool is_assignment(const std::string& w) {
  size_t eq = w.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (size_t i = 0; i < eq; ++i) {
    char c = w[i];
    bool ok = c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// "" when the word may stand as a user or host name on a remote shell's
// command line.
std::string word_fault(const std::string& w) {
  if (w.empty()) return "it is empty";
  if (w[0] == '-') return "it begins with \"-\"";
  for (unsigned char c : w) {
    if (is_space(static_cast<char>(c))) return "it holds white space";
    if (c == '@') return "it holds \"@\"";
  }
  return "";
}

}  // namespace

PrefixOutcome remote_prefix(const std::string& remsh, const std::string& remuser, const std::string& host,
                            const std::string& remenv, const std::function<bool()>& is_local) {
  PrefixOutcome out;
  RemotePrefix& p = out.prefix;
  std::vector<std::string> env_words;
  if (!split_words(remenv, env_words)) {
    out.error = "remenv '" + remenv + "' refused: unterminated quote";
    return out;
  }
  if (!runs_here(remsh, is_local)) {
    std::vector<std::string> shell_words;
    if (!split_words(remsh, shell_words)) {
      out.error = "remsh '" + remsh + "' refused: unterminated quote";
      return out;
    }
    if (shell_words.empty() || shell_words[0].empty()) {
      out.error = "remsh '" + remsh + "' refused: it names no program";
      return out;
    }
    std::string target = host;
    if (std::string why = word_fault(host); !why.empty()) {
      out.error = "host name '" + host + "' refused for the remote shell: " + why;
      return out;
    }
    if (!remuser.empty()) {
      if (std::string why = word_fault(remuser); !why.empty()) {
        out.error = "remuser '" + remuser + "' refused: " + why;
        return out;
      }
      target = remuser + "@" + host;
    }
    // The prefix is filled only from here on, after the last check, so a refused setting leaves it
    // empty. The words come from the split remsh, while the text for the log shows remsh as it was
    // written.
    p.words = std::move(shell_words);
    p.words.push_back(target);
    p.text = remsh + " " + target + " ";
    p.remote = true;
  }
  for (auto& w : env_words) p.words.push_back(std::move(w));
  p.text += remenv;
  return out;
}

bool runs_here(const std::string& shell, const std::function<bool()>& is_this_machine) {
  return shell.empty() || shell == "-" || (is_this_machine && is_this_machine());
}

std::vector<std::string> prefixed_argv(const RemotePrefix& p,
                                       const std::vector<std::string>& cmd) {
  std::vector<std::string> argv;
  // A local remenv such as "LANG=C" is an environment assignment, which
  // env(1) applies without a shell.
  if (!p.remote && !p.words.empty() && is_assignment(p.words.front()))
    argv.push_back("/usr/bin/env");
  // With remenv "LANG=C" and the command "ls" the local result is "/usr/bin/env LANG=C ls"; a
  // first word that is no assignment is itself the program that runs.
  argv.insert(argv.end(), p.words.begin(), p.words.end());
  argv.insert(argv.end(), cmd.begin(), cmd.end());
  return argv;
}

std::vector<std::string> c_locale_argv(const RemotePrefix& p,
                                       const std::vector<std::string>& cmd) {
  if (!p.remote) return prefixed_argv(p, cmd);
  // This env stands after the remenv words, next to the command, so its LC_ALL=C wins over an
  // LC_ALL that remenv sets.
  std::vector<std::string> argv = prefixed_argv(p, {"env", "LC_ALL=C"});
  argv.insert(argv.end(), cmd.begin(), cmd.end());
  return argv;
}

std::vector<std::string> c_locale_environment(const std::vector<std::string>& from) {
  std::vector<std::string> env;
  // Each LC_ALL entry is dropped before the new one is added, so the result holds exactly one. The
  // "=" in the comparison keeps variables whose names merely begin with LC_ALL.
  for (const auto& e : from)
    if (e.rfind("LC_ALL=", 0) != 0) env.push_back(e);
  env.push_back("LC_ALL=C");
  return env;
}

std::vector<std::string> c_locale_environment() {
  return c_locale_environment(current_environment());
}

ShellFault remote_shell_fault(const RemotePrefix& p, bool started, int exit_status, bool printed) {
  if (!p.remote) return ShellFault::none;
  if (!started) return ShellFault::not_started;
  // Status 255 with output counts as the command's own result, and so does -1 for a run that was
  // killed.
  return exit_status == 255 && !printed ? ShellFault::unreachable : ShellFault::none;
}

}  // namespace tq
