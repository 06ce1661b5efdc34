// fontconfig as a test brings it: the machine's fonts read through a cache
// directory of the test's own. The machine's cache may be missing, stale,
// or held by the lock of a killed writer, and a drawing under a faked clock
// takes it for stale and, as root, writes it anew with the faked dates.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tq::show::testing {

class OwnFonts {
 public:
  // fonts.conf and the cache directory in `dir` (made where missing);
  // `fill`: the cache made there first, by fc-cache.
  explicit OwnFonts(const std::string& dir, bool fill = false) : dir_(dir) {
    std::filesystem::create_directories(cache());
    std::ofstream(conf()) << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>/usr/share/fonts</dir>\n"
                          << "<cachedir>" << cache() << "</cachedir>\n"
                          << "<include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
                          << "</fontconfig>\n";
    if (fill) fill_cache();
  }
  std::string conf() const { return dir_ + "/fonts.conf"; }
  std::string cache() const { return dir_ + "/fontcache"; }
  // Why the cache could not be made, "" where it was (or not asked for).
  const std::string& why_not() const { return why_not_; }
  // The environment entry that gives a program this configuration.
  void add_to(std::map<std::string, std::string>& env) const { env["FONTCONFIG_FILE"] = conf(); }

 private:
  void fill_cache() {
    const char* fc_cache = "/usr/bin/fc-cache";
    if (::access(fc_cache, X_OK) != 0) {
      why_not_ = "no /usr/bin/fc-cache (./scripts/setup installs fontconfig)";
      return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string env = "FONTCONFIG_FILE=" + conf();
      char* const argv[] = {const_cast<char*>(fc_cache), nullptr};
      char* const envp[] = {const_cast<char*>(env.c_str()), nullptr};
      ::execve(fc_cache, argv, envp);
      ::_exit(127);
    }
    int st = 0;
    if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
      why_not_ = "fc-cache failed on " + conf();
  }

  std::string dir_, why_not_;
};

// One for the life of a test process, in a directory of its own that is
// removed at its end: for drawings that need no cache made first.
inline const OwnFonts& process_fonts() {
  struct Owned {
    std::string dir;
    OwnFonts fonts;
    static std::string made() {
      char tmpl[] = "/tmp/tqfontsXXXXXX";
      return ::mkdtemp(tmpl) ? tmpl : "/nonexistent/tqfonts";
    }
    Owned() : dir(made()), fonts(dir) {}
    ~Owned() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static const Owned owned;
  return owned.fonts;
}

}  // namespace tq::show::testing
