# Writes the line of the programs' help that names the commit a build is
# made of, under its release line, as a C++ file of its own:
#   Commit 8032710266c0 of 2026-12-17
#   Commit 8032710266c0 of 2026-12-17, with changes not committed
#   Commit unknown (built without git history)
# The hash is cut to 12 digits as NEWS.md's headings name a release's
# commit, the date is the commit's day (UTC) as theirs is.
#   cmake -DSOURCE_DIR=<tree> -DOUTPUT=<file.cc> [-DGIT=<git>] -P commit_line.cmake
# Run when the build is configured and again at every build: the file is
# written only where its line changed, so a checkout moved to another
# commit compiles this one file and relinks the programs, nothing more.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -DOUTPUT=<file.cc> [-DGIT=<git>] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

set(line "Commit unknown (built without git history)")
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  RESULT_VARIABLE failed OUTPUT_VARIABLE top ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT failed)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" tree)
    # A tree unpacked inside another checkout is no commit of that one.
    if(NOT top STREQUAL tree)
      set(failed 1)
    endif()
  endif()
  if(NOT failed)
    # Read alone: a build never takes the index's lock from a git command
    # run in the tree meanwhile.
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC
                            "${GIT}" --no-optional-locks -C "${SOURCE_DIR}" log -1 --no-show-signature
                            --date=format-local:%Y-%m-%d --format=%H%x20%cd HEAD --
                    RESULT_VARIABLE failed OUTPUT_VARIABLE made ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT failed AND made MATCHES "^([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])[0-9a-f]* ([0-9-]+)$")
    set(line "Commit ${CMAKE_MATCH_1} of ${CMAKE_MATCH_2}")
    execute_process(COMMAND "${GIT}" --no-optional-locks -C "${SOURCE_DIR}" diff --quiet HEAD --
                    RESULT_VARIABLE changed OUTPUT_QUIET ERROR_QUIET)
    if(changed EQUAL 1)
      string(APPEND line ", with changes not committed")
    endif()
  endif()
endif()

set(text "// Written by cmake/commit_line.cmake at each build: the commit this build
// is made of, which the programs' help names under its release line.
#include \"common/text/commit_line.h\"

const char tq::kCommitLine[] = \"${line}\";
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}.new" "${text}")
  file(RENAME "${OUTPUT}.new" "${OUTPUT}")
endif()
