// The value tables printed with the graphs: a legend table under each graph
// in the vertical layout, value cells in the square layout's value table.
// They format a Value list (show/graphs/readers.h) by position; an Unknown
// value (its window held no known entry) shows as "n/a", without a unit. Colours come from the viewer's colour table
// (gValue1..gValue4); labels, units and colours are HTML-escaped.
#pragma once
#include <string>
#include <vector>

#include "show/escape.h"
#include "show/graphs/readers.h"
#include "show/registry.h"

namespace tq::show {

// --- Pages drawn from one RRD file (six-value lists) ---------------------------

// The legend table of one graph period; the record's options (single_value,
// time, integer, noi, noo, and perminute or perhour, which scale the values
// as the graph does), kilo, legendi, legendo and shortlegend apply.
Html legend(const PageRecord& rec, const ValueList& values);
// Six cells by Value list position (in at 0, 2, 4; out at 1, 3, 5); a hidden
// series' cells are empty.
std::vector<Html> legendVal(const PageRecord& rec, const ValueList& values);

// --- Combined pages ------------------------------------------------------------

// Legend tables (vertical layout) and value cells (square layout: as many
// as values, row by row Max, Average, Current, each row in display order,
// cpu showing usr before sys), by page key (cpu, dbconnects, writers, recs,
// indexs); empty for any other key.
Html combined_legend(const std::string& page, const ValueList& values);
std::vector<Html> combined_legend_cells(const std::string& page, const ValueList& values);
// Columns of a combined page (3 or 4); 0 for any other key.
int combined_columns(const std::string& page);

}  // namespace tq::show
