// Every configuration key that a program of the system reads, with the
// sections it is read in, and the check that tells of a key that nothing
// reads (a typo is otherwise taken in silence).
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"

namespace tq {

// Kinds of section, as bits.
enum SectionKind : unsigned {
  kSystemSection = 1u << 0,    // [:system:]
  kGraphSection = 1u << 1,     // [:graph:]
  kBarSection = 1u << 2,       // [:bar:]
  kDefaultSection = 1u << 3,   // [:default:]
  kHostSection = 1u << 4,      // [<host>]
  kDatabaseSection = 1u << 5,  // [<host>:<service>]
};

// The programs that read a configuration, as bits (tqdbrrd reads none).
enum ProgramBit : unsigned {
  kTqgather = 1u << 0,
  kTqgather2 = 1u << 1,
  kTqshow = 1u << 2,
};

struct KnownKey {
  std::string_view key;  // as written in the file: case counts
  unsigned sections;     // SectionKind bits: where the key is meant to be set
  unsigned programs;     // ProgramBit bits: who reads it
};

// The table, sorted by key (byte order), each key once. Every key may also
// stand in [:default:], whose values every lookup falls back to; the
// kDefaultSection bit marks the keys that are read there in their own
// right (ENV, MAIL).
std::span<const KnownKey> known_keys();

// The entry of `key`, or nullptr.
const KnownKey* find_known_key(std::string_view key);

// The kind of a section by its name: a settings section not in the list
// gives 0, a name with a ":" inside a database section, any other a host.
unsigned section_kind(std::string_view section);

// One "WARNING: ..." text for each key that no program reads in its section
// (one for a whole settings section that none reads), in file order:
//   WARNING: <file> line <n>: key `<key>` in [<section>] is read by no program[; <hint>]
// where <hint> is "it is read in <sections>" for a key of other sections,
// else "did you mean `<key>`?" when a known key is close to it.
std::vector<std::string> unknown_key_warnings(const Config& cfg);

}  // namespace tq
