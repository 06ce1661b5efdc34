/*
 * Turns value lists that were read elsewhere into HTML, either a whole legend table or a list of
 * cells for the square layout. Pages of one file go through prepare, which formats the six figures
 * once for both forms. Combined pages are looked up by key, and both of their forms walk the same
 * display order while computing positions in the stored order. Position is the only link to the
 * readers: rows run Max, Average, Current, and a change of order there must be matched here.
 * Colours come from the current viewer's settings.
 */
#include "show/graphs/legends.h"

#include <array>
#include <cstdio>

#include "show/format.h"
#include "show/graphs/combined.h"
#include "show/viewer.h"

namespace tq::show {

namespace {

// The value at a position; a missing position is the Unknown value.
Value at(const ValueList& v, std::size_t i) { return i < v.size() ? v[i] : Value(); }

// What stands for a value whose window held no known entry (rrdtool's
// "nan"): no number, and no unit after it.
constexpr Lit kNoValue = "n/a";

Html colour(ColourKey key) { return html_attr(viewer().settings.colour(key)); }

// Indexed by row, so the order must match the rows of the value lists.
constexpr const char* kRowLabel[3] = {"Max", "Average", "Current"};

Html row_label(int row) {
  return Html("   <td align=\"left\"><small><b>") + html_text(kRowLabel[row]) +
         "</b></small>\n";
}

// --- One file ---------------------------------------------------------------

struct Prepared {
  // Same positions as the value list: even entries are the in series, odd ones the out series.
  std::array<Html, 6> text;
  // Kept apart from the text so that the unit can be left off after a missing figure.
  std::array<bool, 6> known{};
  bool noi = false, noo = false;
  Html in_colour, out_colour, in_label, out_label, unit;
};

// Option words are compared whole, case and blanks included.
Prepared prepare(const PageRecord& rec, const ValueList& values) {
  Prepared p;
  const bool single = rec.has_option("single_value");
  const bool time = rec.has_option("time");
  const bool integer = rec.has_option("integer");
  p.noi = rec.has_option("noi");
  p.noo = rec.has_option("noo");
  std::array<Value, 6> v;
  // A short list leaves the remaining positions unknown instead of reading past its end.
  for (std::size_t i = 0; i < 6; ++i)
    if (i < values.size()) v[i] = values[i];
  // Fills only a missing out figure from the in figure of the same row, so 7 and unknown become 7
  // and 7. A known out figure stays as it is.
  if (single)
    for (std::size_t i = 0; i < 6; i += 2)
      if (!v[i + 1]) v[i + 1] = v[i];
  // A missing or zero kilo falls back to 1000, so the formatters are not given a zero base.
  const double kilo = rec.kilo && *rec.kilo != 0 ? static_cast<double>(*rec.kilo) : 1000;
  // The figures of the graph above them: a per-minute page draws the
  // stored rate per second times 60.
  const double scale = value_scale(rec);
  for (std::size_t i = 0; i < 6; ++i) {
    p.known[i] = v[i].has_value();
    if (!p.known[i]) {
      p.text[i] = Html(kNoValue);
      continue;
    }
    // Scaled before formatting, so the formatter works on the size that is shown: a stored 0.5 per
    // second on a per-minute page is formatted as 30.
    const double x = *v[i] * scale;
    // The time option takes precedence over integer, and kilo has no effect on such a page.
    const std::string t = time      ? sec2timestring(x, 0)
                          : integer ? round_ival(x, kilo, 1280)
                                    : round_val(x, kilo, 1280);
    p.text[i] = html_text(t);
  }
  p.in_colour = colour("gValue1");
  p.out_colour = colour("gValue2");
  p.in_label = html_text(rec.legendi);
  p.out_label = html_text(rec.legendo);
  p.unit = html_text(rec.shortlegend);
  return p;
}

Html series_label(const Html& c, const Html& label) {
  return Html("   <td align=\"right\"><small><font color=\"") + c + "\">" + label +
         "</font></small>\n";
}

Html value_line(const Prepared& p, std::size_t i, const Html& sep) {
  // Separator and unit appear or vanish together, so n/a has no stray blank after it.
  return Html("   <td align=\"right\"><small>&nbsp;") + p.text[i] +
         (p.known[i] ? sep + p.unit : Html()) + "</small>\n";
}

}  // namespace

Html legend(const PageRecord& rec, const ValueList& values) {
  const Prepared p = prepare(rec, values);
  Html h(" <table cellpadding=0 cellspacing=0>\n");
  // With both series hidden there is nothing to list, but the table is still opened and closed.
  if (p.noi && p.noo) return h + " </table>\n";
  if (p.noi || p.noo) {
    // One series: its three figures side by side in one row.
    const std::size_t first = p.noo ? 0 : 1;
    const Html& c = p.noo ? p.in_colour : p.out_colour;
    const Html& label = p.noo ? p.in_label : p.out_label;
    h += "  <tr>\n";
    for (int row = 0; row < 3; ++row) {
      if (row > 0) h += "   <td width=\"12\">\n";
      h += row_label(row);
      h += "   <td width=\"6\">\n";
      h += series_label(c, label);
      // Steps by two to stay within one series: the out series starts at 1 and takes 1, 3 and 5.
      h += value_line(p, first + 2 * static_cast<std::size_t>(row), Html(" "));
    }
    h += "  </tr>\n";
  } else {
    for (int row = 0; row < 3; ++row) {
      h += "  <tr>\n";
      h += row_label(row);
      h += "   <td width=\"6\">\n";
      h += series_label(p.in_colour, p.in_label);
      h += value_line(p, 2 * static_cast<std::size_t>(row), Html("&nbsp;"));
      h += "   <td width=\"12\">\n";
      h += series_label(p.out_colour, p.out_label);
      h += value_line(p, 2 * static_cast<std::size_t>(row) + 1, Html("&nbsp;"));
      h += "  </tr>\n";
    }
  }
  return h + " </table>\n\n";
}

std::vector<Html> legendVal(const PageRecord& rec, const ValueList& values) {
  const Prepared p = prepare(rec, values);
  std::vector<Html> cells(6);
  for (std::size_t i = 0; i < 6; ++i) {
    const bool out = i % 2 == 1;
    // Skips the hidden series but leaves its empty cell in place, because the value table finds
    // cells by fixed position.
    if (out ? p.noo : p.noi) continue;
    cells[i] = Html("<font color=\"") + (out ? p.out_colour : p.in_colour) + "\">" +
               (out ? p.out_label : p.in_label) + "</font>&nbsp;" + p.text[i] +
               (p.known[i] ? Html(" ") + p.unit : Html());
  }
  return cells;
}

// --- Combined pages -------------------------------------------------------------

namespace {

using combined::Fmt;
using combined::kTotal;

// The value and its unit.
Html format_value(Fmt f, const Value& v, const Html& unit) {
  if (!v) return Html(kNoValue);
  if (f == Fmt::Rate) return html_text(round_val(*v, 1000, 1200)) + unit;
  // Large enough for any double printed without decimals, which can run to 309 digits and a sign.
  char buf[512];
  // Percentages are padded to four characters, so 5.2 gets a leading blank.
  std::snprintf(buf, sizeof buf, f == Fmt::Percent ? "%4.1f" : "%.0f", *v);
  return html_text(buf) + unit;
}

// A column's value position within a row of the Value list.
int position(const combined::Page& P, int column) {
  // The total is stored after the series: with three series it is at position 3.
  return column == kTotal ? static_cast<int>(P.series.size()) : column;
}

Html legend_table(const combined::Page& P, const ValueList& v) {
  const int C = combined::columns(P);
  // Gives the order of display, which can differ from the order of storage; labels, colours and
  // positions must all be looked up through it.
  const std::vector<int> order = combined::legend_order(P);
  Html h("\n <table border=0 cellpadding=0 cellspacing=0>\n");
  for (int row = 0; row < 3; ++row) {
    h += "  <tr>\n";
    h += row_label(row);
    h += "   <td width=\"6\">\n";
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k > 0) h += "   <td width=\"12\">\n";
      if (order[k] == kTotal) {
        h += "   <td align=\"right\"><small><b>total</b></small>\n";
      } else {
        const combined::Series& c = P.series[order[k]];
        h += Html("   <td align=\"right\"><small><font color=\"") + colour(c.colour) + "\">" +
             html_text(c.label) + "</font></small>\n";
      }
      // Rows are C values apart: with 4 columns, the total in row 2 is at 2 * 4 + 3 = 11. A
      // position beyond the list shows as n/a.
      h += Html("   <td align=\"right\"><small>&nbsp;") +
           format_value(P.fmt, at(v, row * C + position(P, order[k])), Html(P.table_unit)) +
           "</small>\n";
    }
    h += "  </tr>\n";
  }
  return h + " </table>\n\n";
}

std::vector<Html> legend_cells(const combined::Page& P, const ValueList& v) {
  const int C = combined::columns(P);
  const std::vector<int> order = combined::legend_order(P);
  std::vector<Html> cells;
  cells.reserve(3 * order.size());
  // Cells are appended in display order, so the square table can read them straight through. Its
  // row length comes from combined::columns, so the order must hold that many entries for the rows
  // to line up.
  for (int row = 0; row < 3; ++row) {
    for (int column : order) {
      // Stands for the total column, which has no series entry and so no colour or label to look
      // up.
      Html cell = Html("<b>total</b>");
      if (column != kTotal) {
        const combined::Series& c = P.series[column];
        cell = Html("<font color=\"") + colour(c.colour) + "\">" + html_text(c.label) + "</font>";
      }
      cells.push_back(cell + " &nbsp;" +
                      format_value(P.fmt, at(v, row * C + position(P, column)), Html(P.cell_unit)));
    }
  }
  return cells;
}

}  // namespace

Html combined_legend(const std::string& page, const ValueList& v) {
  const combined::Page* P = combined::find(page);
  // An unknown key gives an empty text, not a table of missing figures.
  return P ? legend_table(*P, v) : Html();
}

std::vector<Html> combined_legend_cells(const std::string& page, const ValueList& v) {
  const combined::Page* P = combined::find(page);
  return P ? legend_cells(*P, v) : std::vector<Html>{};
}

int combined_columns(const std::string& page) {
  const combined::Page* P = combined::find(page);
  // The layout code takes 0 to mean that the key has no combined reader or value table.
  return P ? combined::columns(*P) : 0;
}

}  // namespace tq::show
