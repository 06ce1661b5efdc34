/*
 * Builds the argument list of a database client for one host and service, and masks passwords in a
 * parameter text. Both rely on split_words for quoting; masking also tracks where each word lies
 * in the raw text, so the rest stays as typed.
 */
#include "common/dbclient.h"

#include <algorithm>
#include <utility>

#include "common/proc.h"

namespace tq {

namespace {

// Where each word of a parameter text begins and ends, quotes and
// backslashes read as split_words reads them.
std::vector<std::pair<std::size_t, std::size_t>> word_spans(const std::string& t) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t i = 0, n = t.size();
  while (i < n) {
    while (i < n && is_word_gap(t[i])) ++i;
    if (i >= n) break;
    std::size_t b = i;
    while (i < n && !is_word_gap(t[i])) {
      if (t[i] == '\'') {
        std::size_t e = t.find('\'', i + 1);
        // An unclosed quote takes the rest of the text into this word.
        i = e == std::string::npos ? n : e + 1;
      } else if (t[i] == '"') {
        ++i;
        while (i < n && t[i] != '"') i += (t[i] == '\\' && i + 1 < n) ? 2 : 1;
        if (i < n) ++i;
      } else if (t[i] == '\\') {
        i = std::min(n, i + 2);
      } else {
        ++i;
      }
    }
    spans.emplace_back(b, i);
  }
  return spans;
}

}  // namespace

bool client_argv(const Config& cfg, const std::string& host, const std::string& service,
                 const std::string& client, const std::string& procedure,
                 const std::string& param, std::vector<std::string>& argv) {
  const std::string sec = host + ":" + service;
  std::vector<std::string> extra;
  // Split before argv is assigned: on false the caller's list is unchanged.
  if (!split_words(cfg.get(sec, "dbparams"), extra)) return false;
  argv = {client, "-db", cfg.get(sec, "dbname"), "-H", host, "-S", service, "-N", "tcp",
          "-b", "-p", procedure, "-param", param};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return true;
}

// The word after each -P becomes "****", its quotes included: `-P "a b" -x` gives `-P **** -x`. A
// -P that ends the text stays as it is.
std::string mask_password(const std::string& params) {
  const auto spans = word_spans(params);
  std::string out;
  std::size_t done = 0;
  for (std::size_t k = 0; k + 1 < spans.size(); ++k) {
    std::vector<std::string> w;
    const auto [b, e] = spans[k];
    if (!split_words(params.substr(b, e - b), w) || w.size() != 1 || w[0] != "-P") continue;
    const auto [pb, pe] = spans[k + 1];
    out += params.substr(done, pb - done) + "****";
    done = pe;
    // Skips the masked word, so a value that itself reads -P masks nothing further.
    ++k;
  }
  return out + params.substr(done);
}

}  // namespace tq
