// The directories the programs make: the statistics tree and the flag
// directory.
#pragma once
#include <sys/types.h>

#include <string>

namespace tq {

// Every missing component with `mode` less the umask; the last one, when
// this call made the path, set to `last` exactly unless that is 0. Returns
// "" or the "mkdir <path>: <error>" text.
std::string make_path(const std::string& path, mode_t mode, mode_t last);
// Makes every missing component, mode 0777 less the umask, as the files in
// them get 0666 less the umask: the administrator's umask decides whether
// the group (the web server's user) may change what the gatherers write.
std::string make_dirs(const std::string& path);

}  // namespace tq
