#include "show/graphs/legends.h"

namespace tq::show {

Html legend(const PageRecord&, const ValueList&) { return {}; }
std::vector<Html> legendVal(const PageRecord&, const ValueList&) { return std::vector<Html>(6); }
Html CPUlegend(const ValueList&) { return {}; }
Html DBUlegend(const ValueList&) { return {}; }
Html DBWlegend(const ValueList&) { return {}; }
Html DBRlegend(const ValueList&) { return {}; }
Html DBIlegend(const ValueList&) { return {}; }
std::vector<Html> CPUlegendVal(const ValueList&) { return std::vector<Html>(12); }
std::vector<Html> DBUlegendVal(const ValueList&) { return std::vector<Html>(12); }
std::vector<Html> DBWlegendVal(const ValueList&) { return std::vector<Html>(9); }
std::vector<Html> DBRlegendVal(const ValueList&) { return std::vector<Html>(12); }
std::vector<Html> DBIlegendVal(const ValueList&) { return std::vector<Html>(9); }
Html combined_legend(const std::string&, const ValueList&) { return {}; }
std::vector<Html> combined_legend_cells(const std::string&, const ValueList&) { return {}; }
int combined_columns(const std::string&) { return 0; }

}  // namespace tq::show
