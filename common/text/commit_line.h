// The line of the programs' help under the release line: the commit the
// build is made of, "Commit <12 hex digits> of <day>", or that it is
// unknown. The build writes its definition from git, in a file of its own
// (cmake/commit_line.cmake), linked into the programs (the library
// tqcommit): a checkout moved to another commit compiles that file alone.
#pragma once

namespace tq {

extern const char kCommitLine[];

}  // namespace tq
