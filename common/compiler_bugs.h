// Known false positives of the compilers the project builds with, silenced
// around the statements they hit rather than for the whole build.
#pragma once

// GCC 12 inlines std::string's _M_replace into `s = "x"`,
// `s.replace(p, n, "x")` and `"x" + s` and then warns that its copy of the
// overlapping case may overlap (-Wrestrict): GCC PR 105329, fixed in GCC 13
// by moving that case out of line.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define TQ_GCC_PR105329_BEGIN \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define TQ_GCC_PR105329_END _Pragma("GCC diagnostic pop")
#else
#define TQ_GCC_PR105329_BEGIN
#define TQ_GCC_PR105329_END
#endif
