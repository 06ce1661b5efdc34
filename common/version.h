// The version banner every program shows.
#pragma once

namespace tq {

inline constexpr char kVersion[] = "1.04";
inline constexpr char kVersionText[] = "Trelvix version 1.04";
inline constexpr char kNotice[] =
    "Trelvix comes with ABSOLUTELY NO WARRANTY; it watches, it does not fix.";
inline constexpr char kBanner[] =
    "Trelvix version 1.04\n"
    "Trelvix comes with ABSOLUTELY NO WARRANTY; it watches, it does not fix.";

}  // namespace tq
