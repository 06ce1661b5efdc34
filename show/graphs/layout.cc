/*
 * Builds the HTML for the four period graphs of a statistic page, each an image tag with its Max,
 * Average and Current figures. The orientation setting picks one of two builders. Each gathers the
 * request, page record, viewer settings and one clock reading into a Section, has the figures read
 * and formatted through per_period, and hands the texts to a function that only joins strings. The
 * images are merely referenced by URL, while the figures are read during the page build. The
 * square tables pick cells by index, so their layout must follow the order of the cell lists.
 */
#include "show/graphs/layout.h"

#include "show/graphs/legends.h"
#include "show/graphs/readers.h"
#include "show/out.h"

namespace tq::show {
namespace layout {

// Indexed by period, like kWindowStarts and the titles in caption, so the three orders must change
// together. image_ref inserts these words without escaping, so they must stay plain.
const std::array<const char*, 4> kPeriodWords = {"daily", "weekly", "monthly", "yearly"};
// Each must parse as an offset from the end, because graph_window fills in its span and step for
// that form alone.
const std::array<const char*, 4> kWindowStarts = {"end-33h", "end-8d", "end-36d", "end-396d"};

namespace {

Html num(long v) { return number(v); }

// Which reader and builders a page takes.
enum class Kind { Single, Combined, OtherCombined };

Kind kind_of(const Section& s) {
  // The record decides first: a page not marked multi_rrd is read as one file even if its key has
  // a combined definition.
  if (!s.rec.multi_rrd) return Kind::Single;
  return combined_columns(s.page) > 0 ? Kind::Combined : Kind::OtherCombined;
}

Html blanks(int n) {
  Html h;
  for (int i = 0; i < n; ++i) h += " ";
  return h;
}

}  // namespace

Section section_for(const Request& req, const Viewer& v, std::time_t now) {
  Section s;
  // An empty service marks a host page from here on: it selects the record lookup below and drops
  // the service from the image URL.
  s.host = req.host.value;
  s.service = req.service.set ? req.service.value : "";
  s.page = req.page.value;
  std::optional<PageRecord> rec =
      s.service.empty() ? host_page_parameters(v.host(s.host), s.page) : db_page_parameters(s.page);
  // A key without a record yields a default PageRecord instead of a failure, which is why callers
  // must check the key beforehand.
  s.rec = rec.value_or(PageRecord{});
  s.width = v.settings.width;
  s.height = v.settings.height;
  // Sets the averaging step, not the size of the tag: the daily window of 33 hours is 118800
  // seconds, which over 388 pixels gives a step of 306 seconds.
  s.graph_width = v.settings.gwidth;
  s.polling_interval = v.settings.polling_interval;
  // Taken once by the caller, so that all four windows end at the same instant.
  s.now = now;
  return s;
}

Html url_base(const Section& s) {
  // The query is always started here, which lets image_ref append its graph parameter with a plain
  // ampersand.
  Html h = Html(Lit(kMainPath)) + "?host=" + url_arg(s.host);
  if (!s.service.empty()) h += Lit("&service=") + url_arg(s.service);
  return h + "&page=" + url_arg(s.page);
}

Html caption(const Section& s, int period) {
  // Slot 0 is not read and only keeps the index equal to the period. The daily title is put
  // together below because its averaging time is the configured polling interval.
  static constexpr Lit kFixed[] = {"", "Weekly Graph (30 Minute Average)",
                                   "Monthly Graph (2 Hour Average)", "Yearly Graph (1 Day Average)"};
  Html c = period == 0 ? Html("Daily Graph (") + html_text(s.polling_interval) + " Minute Average)"
                       : Html(kFixed[period]);
  return Html("<b>") + c + "</b>";
}

Html image_ref(const Section& s, int period, int indent) {
  const std::string word = kPeriodWords[static_cast<std::size_t>(period)];
  return Html("<img align=\"top\" vspace=10 width=\"") + num(s.width) + "\" height=\"" +
         num(s.height) + "\"\n" + blanks(indent) + "src=\"" + url_base(s) + "&graph=" +
         Html::trusted(word) + "\" alt=\"[ " + html_attr(s.page) + " (" + html_attr(s.host) +
         "): " + Html::trusted(word) + " graph ]\">";
}

Html vertical_section(const Section& s, const std::array<Html, 4>& legends) {
  Html h("<hr>\n\n");
  for (int p = 0; p < 4; ++p) {
    if (p > 0) h += "\n<br>\n<hr>\n\n";
    h += Html("<p>\n ") + caption(s, p) + "\n <br>\n " + image_ref(s, p, 2) + "\n " +
         legends[static_cast<std::size_t>(p)] + "\n</p>\n";
  }
  return h + "<br>\n\n";
}

SquareGeometry square_geometry(long width, bool multi_rrd) {
  SquareGeometry g;
  const double w = static_cast<double>(width);
  // Truncates, so the columns cannot outgrow their shares; the pixels lost go to the end gap.
  auto part = [&](double f) { return static_cast<long>(w * f); };
  g.tablewidth = 2 * width + g.gap;
  g.tdwidth1 = {part(0.06), part(0.22), part(0.22), part(0.22)};
  // What remains of one half after three groups of gap, label, small gap and figure. Width 484
  // gives 484 - ((5 + 29 + 2) * 3 + 3 * 106) = 58.
  g.tdendgap1 = width - ((g.tdsmallgap + g.tdwidth1[0] + g.tdsmallgap1) * 3 + g.tdwidth1[1] +
                         g.tdwidth1[2] + g.tdwidth1[3]);
  long sum = 0;
  if (multi_rrd) {
    // A label and four value columns. The Four and Three variants index up to entry 4, so they
    // depend on this longer list.
    g.tdwidth = {part(0.06), part(0.2), part(0.2), part(0.2), part(0.21)};
    for (long x : g.tdwidth) sum += x;
    g.tdendgap = width - (5 * g.tdsmallgap + sum);
  } else {
    g.tdwidth = {part(0.06), part(0.24), part(0.24)};
    for (long x : g.tdwidth) sum += x;
    // For width 484 the columns are 29, 116 and 116, so the end gap is 484 - (261 + 15) = 208.
    g.tdendgap = width - (sum + 3 * g.tdsmallgap);
  }
  // The fixed gaps do not shrink with the width. At width 20 the single-file columns sum to 9 and
  // their gaps to 15, which would leave -4.
  if (g.tdendgap1 < 0) g.tdendgap1 = 0;
  if (g.tdendgap < 0) g.tdendgap = 0;
  return g;
}

int values_per_row(const Section& s) {
  // Nonzero only for a multi_rrd record, the same flag that gives square_geometry its five
  // columns.
  return kind_of(s) == Kind::Combined ? combined_columns(s.page) : 0;
}

namespace {

enum class Variant { Four, Three, OneWayOut, OneWayIn, TwoWay };

Variant variant_of(const Section& s) {
  switch (values_per_row(s)) {
    case 4: return Variant::Four;
    case 3: return Variant::Three;
    default: break;
  }
  // Reached by pages without a combined table. With both options set this one wins, and legendVal
  // leaves the cells of both series empty.
  if (s.rec.has_option("noi")) return Variant::OneWayOut;
  if (s.rec.has_option("noo")) return Variant::OneWayIn;
  return Variant::TwoWay;
}

Html table_open(const SquareGeometry& g) {
  return Html("<table border=0 cellpadding=0 cellspacing=0 width=\"") + num(g.tablewidth) +
         "\">\n";
}

// One cell line (two leading blanks).
Html gap_cell(long n) { return Html("  <td width=\"") + num(n) + "\">\n"; }
Html label_cell(long n, Lit label, bool upper_one_way) {
  return Html("  <td width=\"") + num(n) + "\"><small><b>" + label +
         (upper_one_way ? Lit("</b>&nbsp;</small>\n") : Lit("</b></small>\n"));
}
Html value_cell(long n, const std::vector<Html>& cells, std::size_t i, bool upper_one_way) {
  // A list that is too short or empty gives blank cells, so a period without values keeps the
  // table's shape.
  Html entry = i < cells.size() ? cells[i] : Html();
  return Html("  <td width=\"") + num(n) + (upper_one_way ? Lit("\" align=\"left\"><small>")
                                                          : Lit("\"><small>")) +
         entry + "</small>\n";
}

constexpr Lit kLabels[] = {"Max", "Average", "Current"};

// The half-row of one period in row r (the one-way table has a single row).
Html half_row(Variant v, const SquareGeometry& g, const std::vector<Html>& cells, int r,
              bool upper) {
  Html h;
  const std::size_t ur = static_cast<std::size_t>(r);
  switch (v) {
    case Variant::Four:
    case Variant::Three: {
      // Values per row, and so the stride through the list: with 4, row 2 starts at cell 8; with
      // 3, at cell 6.
      const std::size_t per = v == Variant::Four ? 4 : 3;
      h += gap_cell(g.tdsmallgap) + label_cell(g.tdwidth[0], kLabels[r], false);
      for (std::size_t k = 0; k < 4; ++k) {
        h += gap_cell(g.tdsmallgap);
        if (k < per)
          h += value_cell(g.tdwidth[k + 1], cells, per * ur + k, false);
        else
          h += gap_cell(g.tdwidth[k + 1]);  // the empty fourth column
      }
      h += gap_cell(g.tdendgap);
      break;
    }
    case Variant::TwoWay:
      // In and out of a row are neighbours in the list: row 1, Average, takes cells 2 and 3.
      h += gap_cell(g.tdsmallgap) + label_cell(g.tdwidth[0], kLabels[r], false) +
           gap_cell(g.tdsmallgap) + value_cell(g.tdwidth[1], cells, 2 * ur, false) +
           gap_cell(g.tdsmallgap) + value_cell(g.tdwidth[2], cells, 2 * ur + 1, false) +
           gap_cell(g.tdendgap);
      break;
    case Variant::OneWayOut:
    case Variant::OneWayIn: {
      // Out figures sit at 1, 3 and 5, in figures at 0, 2 and 4. All three go side by side here,
      // so r plays no part in this case.
      const std::size_t first = v == Variant::OneWayOut ? 1 : 0;
      for (std::size_t k = 0; k < 3; ++k) {
        h += gap_cell(g.tdsmallgap) +
             label_cell(g.tdwidth1[0], kLabels[k], upper) + gap_cell(g.tdsmallgap1) +
             value_cell(g.tdwidth1[k + 1], cells, 2 * k + first, upper);
      }
      h += gap_cell(g.tdendgap1);
      break;
    }
  }
  return h;
}

Html value_table(Variant v, const SquareGeometry& g, const std::vector<Html>& left,
                 const std::vector<Html>& right, bool upper) {
  const bool one_way = v == Variant::OneWayOut || v == Variant::OneWayIn;
  Html h = table_open(g);
  for (int r = 0; r < (one_way ? 1 : 3); ++r) {
    h += (one_way && upper) ? Lit(" <tr align=\"right\">\n") : Lit(" <tr align=\"left\">\n");
    h += half_row(v, g, left, r, upper) + gap_cell(g.gap) + half_row(v, g, right, r, upper);
    h += " </tr>\n";
  }
  return h + "</table>\n";
}

Html graph_row(const Section& s, const SquareGeometry& g, int left, int right) {
  Html h = table_open(g) + " <tr align=\"left\">\n";
  for (int p : {left, right}) {
    // The gap goes before the second image only as long as left and right are different periods.
    if (p == right) h += gap_cell(g.gap);
    h += Html("  <td width=\"") + num(s.width) + "\" align=\"left\">\n   " + caption(s, p) +
         "\n   <br>\n   " + image_ref(s, p, 4) + "\n";
  }
  return h + " </tr>\n</table>\n\n";
}

}  // namespace

Html square_section(const Section& s, const std::array<std::vector<Html>, 4>& cells) {
  // One geometry serves the image rows and the value tables, which keeps each half of figures as
  // wide as the image above it.
  const SquareGeometry g = square_geometry(s.width, s.rec.multi_rrd);
  const Variant v = variant_of(s);
  return Html("<hr>\n<br>\n\n") + graph_row(s, g, 0, 1) + value_table(v, g, cells[0], cells[1], true) +
         "\n<br>\n<hr>\n<br>\n\n" + graph_row(s, g, 2, 3) +
         value_table(v, g, cells[2], cells[3], false) + "\n<br>\n\n";
}

namespace {
// One period's Value list, read by the page's kind; nothing for a combined
// page without a reader.
std::optional<ValueList> read_period(const Section& s, Kind k, int period) {
  const GraphWindow w =
      graph_window(kWindowStarts[static_cast<std::size_t>(period)], s.now, s.graph_width);
  switch (k) {
    case Kind::Single: return rrd_getvalues(stat_file(s.host, s.service, s.page), w);
    case Kind::Combined: return rrd_getcombined(s.page, s.host, s.service, w);
    // Leads to the empty result below. A single file that cannot be read is different: its list
    // still has six entries, all unknown, and they show as n/a.
    case Kind::OtherCombined: break;
  }
  return std::nullopt;
}

// Each period's texts from its values: `single` builds them for a page of
// one file, `combined` for a combined page; a period without values keeps
// an empty text.
template <class T>
std::array<T, 4> per_period(const Section& s, T (*single)(const PageRecord&, const ValueList&),
                            T (*combined)(const std::string&, const ValueList&)) {
  std::array<T, 4> r;
  const Kind k = kind_of(s);
  for (int p = 0; p < 4; ++p) {
    std::optional<ValueList> values = read_period(s, k, p);
    if (!values) continue;
    // Both builders return the same type, so the layout code need not know which reader supplied
    // the values.
    r[static_cast<std::size_t>(p)] =
        k == Kind::Single ? single(s.rec, *values) : combined(s.page, *values);
  }
  return r;
}
}  // namespace

std::array<Html, 4> vertical_legends(const Section& s) {
  return per_period<Html>(s, legend, combined_legend);
}

std::array<std::vector<Html>, 4> square_cells(const Section& s) {
  return per_period<std::vector<Html>>(s, legendVal, combined_legend_cells);
}

}  // namespace layout

void build_vertical_graphs(const Request& req) {
  const layout::Section s = layout::section_for(req, viewer(), std::time(nullptr));
  // The whole section, file reads included, is finished as one string before any of it is written.
  out() << layout::vertical_section(s, layout::vertical_legends(s));
}

void build_square_graphs(const Request& req) {
  const layout::Section s = layout::section_for(req, viewer(), std::time(nullptr));
  out() << layout::square_section(s, layout::square_cells(s));
}

void build_graphs(const Request& req) {
  // Any other setting, including an unrecognised one, gives the square layout.
  if (viewer().settings.orientation == "vertical")
    build_vertical_graphs(req);
  else
    build_square_graphs(req);
}

}  // namespace tq::show
