#include "common/dbclient.h"

#include "common/proc.h"

namespace tq {

bool client_argv(const Config& cfg, const std::string& host, const std::string& service,
                 const std::string& client, const std::string& procedure,
                 const std::string& param, std::vector<std::string>& argv) {
  const std::string sec = host + ":" + service;
  std::vector<std::string> extra;
  if (!split_words(cfg.get(sec, "dbparams"), extra)) return false;
  argv = {client, "-db", cfg.get(sec, "dbname"), "-H", host, "-S", service, "-N", "tcp",
          "-b", "-p", procedure, "-param", param};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return true;
}

}  // namespace tq
