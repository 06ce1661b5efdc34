#include "show/pages/frame.h"
#include "show/pages/pages.h"

namespace tq::show {

// Not built yet: the request is answered as not found.
void build_main_index_page() { error404(make_request(QueryMap{})); }

}  // namespace tq::show
