/*
 * Turns a database section into an argument vector for the client, and makes printable copies of
 * such command lines with the password hidden. Both masking functions share one test for the word
 * that precedes a password, one working on raw parameter text and the other on words already
 * split.
 */
#include "common/config/dbclient.h"

#include "common/text/text.h"

namespace tq {

std::string procedure_dir(const Config& cfg, const std::string& section, const std::string& home) {
  return cfg.get_or(section, "dbprocdir", home + "/pro");
}

namespace {

// The word that the client takes a password after.
bool password_follows(const std::string& word) { return word == "-P"; }

}  // namespace

bool client_argv(const Config& cfg, const std::string& host, const std::string& service,
                 const std::string& client, const std::string& procedure,
                 const std::string& param, std::vector<std::string>& argv) {
  const std::string sec = host + ":" + service;
  std::vector<std::string> extra;
  // The split comes before argv is assigned, so on false the caller's vector is unchanged.
  if (!split_words(cfg.get(sec, "dbparams"), extra)) return false;
  argv = {client, "-db", cfg.get(sec, "dbname"), "-H", host, "-S", service, "-N", "tcp",
          "-b", "-p", procedure, "-param", param};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return true;
}

std::string mask_password(const std::string& params) {
  std::vector<std::string> words;
  std::vector<WordSpan> spans;
  // A text with an open quote is shown as far as its words go.
  split_words(params, words, &spans);
  std::string out;
  std::size_t done = 0;
  for (std::size_t k = 0; k + 1 < words.size(); ++k) {
    if (!password_follows(words[k])) continue;
    // Spans index into params itself, so text between masked words is copied as written, not
    // rejoined from the split words.
    const auto [b, e] = spans[k + 1];
    out += params.substr(done, b - done) + "****";
    done = e;
    // Skips the masked word, so a password that is itself "-P" does not mask its successor.
    ++k;
  }
  return out + params.substr(done);
}

std::string shown_argv(const std::vector<std::string>& argv) {
  std::string out;
  for (std::size_t k = 0; k < argv.size(); ++k) {
    if (k > 0) out += ' ';
    out += k > 0 && password_follows(argv[k - 1]) ? "****" : argv[k];
  }
  return out;
}

}  // namespace tq
