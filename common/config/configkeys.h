// Every configuration key that a program of the system reads, with the
// sections it is read in, and the check that tells of a key that nothing
// reads (a typo is otherwise taken in silence).
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/config/config.h"
#include "common/text/table_text.h"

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

// How a key's value is read.
enum KeyReading : unsigned {
  kText = 0,
  kNumber = 1,  // its leading number (leading_decimal), text after it ignored
};

struct KnownKey {
  TableText<23> key;     // as written in the file: case counts
  unsigned sections;     // SectionKind bits: where the key is meant to be set
  unsigned programs;     // ProgramBit bits: who reads it
  KeyReading reading = kText;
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

// Each check below names at most this many places of a file, then says in
// one line how many more it found: a file of many keys must not flood the
// logs of every pass.
constexpr std::size_t kMostNamedKeys = 20;

// One "WARNING: ..." text for each key that no program reads in its section
// (one for a whole settings section that none reads):
//   WARNING: <file> line <n>: key `<key>` in [<section>] is read by no program[; <hint>]
// where <hint> is "it is read in <sections>" for a key of other sections,
// else "did you mean `<key>`?" when a known key is close to it. Those with
// a "did you mean" come first, then the others, each in file order. Past
// the first kMostNamedKeys, one line counts the rest.
std::vector<LineText> unknown_key_warnings(const Config& cfg);

// One "WARNING: ..." text for each number setting that `programs` (ProgramBit
// bits) read whose value has text after its leading number, in file order:
//   WARNING: <file> line <n>: <key> '<value>' read as <number>
// <n> is the line of the value taken (a key set twice: the later one). A
// value with no leading number is left to its reader, which takes the
// default. Past the first kMostNamedKeys, one line counts the rest.
std::vector<LineText> number_warnings(const Config& cfg, unsigned programs);

}  // namespace tq
