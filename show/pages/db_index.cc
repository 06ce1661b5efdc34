#include "show/pages/frame.h"
#include "show/pages/pages.h"

namespace tq::show {

// Not built yet: the request is answered as not found.
void build_db_index_page(const Request& req) { error404(req); }

}  // namespace tq::show
