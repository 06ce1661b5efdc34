#include "show/graphs/legends.h"

#include <array>
#include <cstdio>

#include "show/format.h"
#include "show/viewer.h"

namespace tq::show {

namespace {

// The value at a position, 0 for the Unknown value or a missing position.
double at(const ValueList& v, std::size_t i) {
  return i < v.size() && v[i] ? *v[i] : 0.0;
}

Html colour(const char* key) { return html_attr(viewer().settings.colour(key)); }

constexpr const char* kRowLabel[3] = {"Max", "Average", "Current"};

Html row_label(int row) {
  return Html("   <td align=\"left\"><small><b>") + html_text(kRowLabel[row]) +
         "</b></small>\n";
}

// --- One file ---------------------------------------------------------------

struct Prepared {
  std::array<Html, 6> text;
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
  for (std::size_t i = 0; i < 6; ++i)
    if (i < values.size()) v[i] = values[i];
  if (single)
    for (std::size_t i = 0; i < 6; i += 2)
      if (!v[i + 1]) v[i + 1] = v[i];
  const double kilo = rec.kilo && *rec.kilo != 0 ? static_cast<double>(*rec.kilo) : 1000;
  for (std::size_t i = 0; i < 6; ++i) {
    const double x = v[i].value_or(0.0);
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

Html value_line(const Html& value, const Html& sep, const Html& unit) {
  return Html("   <td align=\"right\"><small>&nbsp;") + value + sep + unit + "</small>\n";
}

}  // namespace

Html legend(const PageRecord& rec, const ValueList& values) {
  const Prepared p = prepare(rec, values);
  Html h(" <table cellpadding=0 cellspacing=0>\n");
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
      h += value_line(p.text[first + 2 * row], Html(" "), p.unit);
    }
    h += "  </tr>\n";
  } else {
    for (int row = 0; row < 3; ++row) {
      h += "  <tr>\n";
      h += row_label(row);
      h += "   <td width=\"6\">\n";
      h += series_label(p.in_colour, p.in_label);
      h += value_line(p.text[2 * row], Html("&nbsp;"), p.unit);
      h += "   <td width=\"12\">\n";
      h += series_label(p.out_colour, p.out_label);
      h += value_line(p.text[2 * row + 1], Html("&nbsp;"), p.unit);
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
    if (out ? p.noo : p.noi) continue;
    cells[i] = Html("<font color=\"") + (out ? p.out_colour : p.in_colour) + "\">" +
               (out ? p.out_label : p.in_label) + "</font>&nbsp;" + p.text[i] + " " + p.unit;
  }
  return cells;
}

// --- Combined pages -------------------------------------------------------------

namespace {

enum class Fmt { Percent, Whole, Rate };

struct Column {
  const char* label;
  const char* colour;  // nullptr: the bold total
  int pos;             // position within a row of the Value list
};

struct CombinedLegend {
  const char* key;
  int columns;
  Fmt fmt;
  Lit table_unit;  // after each value in the legend table
  Lit cell_unit;   // after each value cell
  std::array<Column, 4> cols;  // display order
};

constexpr CombinedLegend kLegends[] = {
    {"cpu", 4, Fmt::Percent, "&nbsp;%", "&nbsp;%",
     {{{"usr", "gValue2", 1}, {"sys", "gValue1", 0}, {"wio", "gValue3", 2}, {"total", nullptr, 3}}}},
    {"dbconnects", 4, Fmt::Whole, "", "",
     {{{"SELF", "gValue2", 0}, {"REMC", "gValue1", 1}, {"batch", "gValue3", 2},
       {"total", nullptr, 3}}}},
    {"writers", 3, Fmt::Percent, "&nbsp;%", "&nbsp;%",
     {{{"APW", "gValue1", 0}, {"BIW", "gValue2", 1}, {"AIW", "gValue3", 2}, {}}}},
    {"recs", 4, Fmt::Rate, "&nbsp;rec/s", "",
     {{{"Created", "gValue1", 0}, {"Read", "gValue2", 1}, {"Updated", "gValue3", 2},
       {"Deleted", "gValue4", 3}}}},
    {"indexs", 3, Fmt::Rate, "&nbsp;idx/s", "",
     {{{"Created", "gValue1", 0}, {"Found", "gValue2", 1}, {"Deleted", "gValue4", 2}, {}}}},
};

const CombinedLegend* legend_page(const std::string& key) {
  for (const auto& l : kLegends)
    if (key == l.key) return &l;
  return nullptr;
}

const CombinedLegend& legend_page(const char* key) { return *legend_page(std::string(key)); }

Html format_value(Fmt f, double v) {
  if (f == Fmt::Rate) return html_text(round_val(v, 1000, 1200));
  char buf[512];
  std::snprintf(buf, sizeof buf, f == Fmt::Percent ? "%4.1f" : "%.0f", v);
  return html_text(buf);
}

Html legend_table(const CombinedLegend& L, const ValueList& v) {
  Html h("\n <table border=0 cellpadding=0 cellspacing=0>\n");
  for (int row = 0; row < 3; ++row) {
    h += "  <tr>\n";
    h += row_label(row);
    h += "   <td width=\"6\">\n";
    for (int k = 0; k < L.columns; ++k) {
      const Column& c = L.cols[k];
      if (k > 0) h += "   <td width=\"12\">\n";
      if (c.colour)
        h += Html("   <td align=\"right\"><small><font color=\"") + colour(c.colour) + "\">" +
             html_text(c.label) + "</font></small>\n";
      else
        h += "   <td align=\"right\"><small><b>total</b></small>\n";
      h += Html("   <td align=\"right\"><small>&nbsp;") +
           format_value(L.fmt, at(v, row * L.columns + c.pos)) + L.table_unit + "</small>\n";
    }
    h += "  </tr>\n";
  }
  return h + " </table>\n\n";
}

std::vector<Html> legend_cells(const CombinedLegend& L, const ValueList& v) {
  std::vector<Html> cells;
  cells.reserve(3 * L.columns);
  for (int row = 0; row < 3; ++row) {
    for (int k = 0; k < L.columns; ++k) {
      const Column& c = L.cols[k];
      Html cell = c.colour ? Html("<font color=\"") + colour(c.colour) + "\">" +
                                 html_text(c.label) + "</font>"
                           : Html("<b>total</b>");
      cells.push_back(cell + " &nbsp;" + format_value(L.fmt, at(v, row * L.columns + c.pos)) +
                      L.cell_unit);
    }
  }
  return cells;
}

}  // namespace

Html CPUlegend(const ValueList& v) { return legend_table(legend_page("cpu"), v); }
Html DBUlegend(const ValueList& v) { return legend_table(legend_page("dbconnects"), v); }
Html DBWlegend(const ValueList& v) { return legend_table(legend_page("writers"), v); }
Html DBRlegend(const ValueList& v) { return legend_table(legend_page("recs"), v); }
Html DBIlegend(const ValueList& v) { return legend_table(legend_page("indexs"), v); }

std::vector<Html> CPUlegendVal(const ValueList& v) { return legend_cells(legend_page("cpu"), v); }
std::vector<Html> DBUlegendVal(const ValueList& v) {
  return legend_cells(legend_page("dbconnects"), v);
}
std::vector<Html> DBWlegendVal(const ValueList& v) {
  return legend_cells(legend_page("writers"), v);
}
std::vector<Html> DBRlegendVal(const ValueList& v) { return legend_cells(legend_page("recs"), v); }
std::vector<Html> DBIlegendVal(const ValueList& v) {
  return legend_cells(legend_page("indexs"), v);
}

Html combined_legend(const std::string& page, const ValueList& v) {
  const CombinedLegend* L = legend_page(page);
  return L ? legend_table(*L, v) : Html();
}

std::vector<Html> combined_legend_cells(const std::string& page, const ValueList& v) {
  const CombinedLegend* L = legend_page(page);
  return L ? legend_cells(*L, v) : std::vector<Html>{};
}

int combined_columns(const std::string& page) {
  const CombinedLegend* L = legend_page(page);
  return L ? L->columns : 0;
}

}  // namespace tq::show
