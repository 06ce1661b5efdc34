#include "show/pages/db_reports.h"

namespace tq::show {

// Not built yet: the reports print nothing.
void build_db_info_page(const std::string&, const std::string&,
                        const std::vector<std::string>*) {}
void build_db_ulist_page(const std::string&, const std::string&,
                         const std::vector<std::string>*) {}

}  // namespace tq::show
