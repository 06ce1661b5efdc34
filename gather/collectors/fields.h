// Field helpers shared by the collector parsers: awk-style fields, numbers
// and columns, and the way computed values are written. Lines come from
// lines_of (common/text/text.h).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/numbers.h"
#include "common/text/text.h"

namespace tq::collectors {

// awk-style fields: runs of characters other than blank, tab, CR, LF, FF, VT.
std::vector<std::string_view> split_fields(std::string_view line);
bool is_blank(std::string_view line);
bool starts_with(std::string_view s, std::string_view prefix);

// A whole field that is a plain decimal number (optional sign, digits,
// optional fraction). Readings are taken only from such fields, so that a
// word or a stray ":" never reaches a record.
bool is_number(std::string_view s);
// Its value, when is_number. A number too large for a double is none.
std::optional<double> number(std::string_view s);
// A reading of a counter: the rule of common/text/numbers.h.
using ::tq::is_counter;
// Digits only.
bool is_count(std::string_view s);

// Computed values are written with fmt_g15 ("%.15g": whole values without
// a decimal point) and fmt_fixed ("%.0f", "%.2f") of common/text/numbers.h.

// Index of the field equal to name at or after `from`, or -1.
int find_column(const std::vector<std::string_view>& fields,
                std::string_view name, int from = 0);

// Map keys must not break the record: no ",", "=" or white space, not
// empty. ":" stays: the entry's name ends at its first "=" (eth0:1=...).
bool clean_key(std::string_view key);

}  // namespace tq::collectors
