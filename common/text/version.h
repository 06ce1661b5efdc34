// The version banner every program shows. The version is written here
// alone: CMakeLists.txt reads TRELVIX_VERSION from this file for the
// project's version.
#pragma once

#define TRELVIX_VERSION "1.04"
// The first line of the programs' help texts and of the pages' comment head.
#define TRELVIX_PRODUCT_LINE \
  "Trelvix -- Web-based system performance monitor, version " TRELVIX_VERSION "."
// The release this build is: its name and date, as the newest section of
// NEWS.md gives them. Every build says "version 1.04"; the release line
// of the help texts tells a site which NEWS sections are new to it.
#define TRELVIX_RELEASE "1.04.15"
#define TRELVIX_RELEASE_DATE "2026-12-18"
#define TRELVIX_RELEASE_LINE "Release " TRELVIX_RELEASE " of " TRELVIX_RELEASE_DATE
#define TRELVIX_NOTICE "Trelvix comes with ABSOLUTELY NO WARRANTY; it watches, it does not fix."

namespace tq {

inline constexpr char kVersion[] = TRELVIX_VERSION;
inline constexpr char kVersionText[] = "Trelvix version " TRELVIX_VERSION;
inline constexpr char kNotice[] = TRELVIX_NOTICE;
inline constexpr char kBanner[] = "Trelvix version " TRELVIX_VERSION "\n" TRELVIX_NOTICE;
inline constexpr char kProductLine[] = TRELVIX_PRODUCT_LINE;
inline constexpr char kReleaseLine[] = TRELVIX_RELEASE_LINE;

}  // namespace tq
