# How the programs are linked: librrd's and libgd's static archives with
# what they need, checked on this system and with this toolchain.
#
# Every program is started per pass or per request, so its start-up counts:
# the shared librrd drags in ~50 libraries (ICU and libxml2 among them).
# Linked from its static archive, storing needs only glib and reading only
# the C library (tqshow keeps out librrd's SQL reader, which would add
# libdbi and libdl, and its cache daemon client, which would add libm);
# drawing (librrd's graph code and libgd, in tqdraw alone) needs cairo,
# pango and their kin.
#
# What an archive needs is this system's, never a list of one release's
# libraries (Debian 13's libgd calls libimagequant, Debian 12's does not):
# the static flags of its pkg-config file, and every library its shared
# build was linked to (DT_NEEDED; librrd's pkg-config file names none).
# Each use of the archives is then linked once here, as the programs link
# it: one that does not link takes the shared libraries, and configure says
# so in one line. So a system whose shared libraries work builds every
# program. TQ_STATIC_LINK is the one switch (off in a sanitizer build).

include(CheckCXXSourceCompiles)

# A link check's result holds for the linker it ran with: the cache key
# names the link settings, so that a build directory configured again with
# another linker checks again.
function(tq_link_check var source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LIBRARIES;OPTIONS;DEPENDS")
  set(key "${CMAKE_CXX_COMPILER};${CMAKE_EXE_LINKER_FLAGS};${CMAKE_LINKER_TYPE}")
  string(APPEND key ";${arg_LIBRARIES};${arg_OPTIONS};${source}")
  foreach(f IN LISTS arg_DEPENDS)
    file(MD5 ${f} sum)
    string(APPEND key ";${sum}")
  endforeach()
  string(MD5 key "${key}")
  string(SUBSTRING ${key} 0 12 key)
  set(CMAKE_REQUIRED_LIBRARIES ${arg_LIBRARIES})
  set(CMAKE_REQUIRED_LINK_OPTIONS ${arg_OPTIONS})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("${source}" ${var}_${key})
  set(${var} ${${var}_${key}} PARENT_SCOPE)
endfunction()

# The libraries one module's archive may call, as link items: the names of
# its static flags that this system has, then each library its shared build
# needs. The C library and the compiler's runtimes are the compiler
# driver's to add (an explicit -lstdc++ would undo -static-libstdc++).
function(tq_archive_needs prefix out)
  set(needs)
  foreach(name IN LISTS ${prefix}_STATIC_LIBRARIES)
    if(name MATCHES "^(rrd|gd|c|stdc\\+\\+|gcc|gcc_s|gcc_eh)$")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "TQ_LIB_${name}" var)
    find_library(${var} NAMES ${name} HINTS ${${prefix}_STATIC_LIBRARY_DIRS})
    if(${var})
      list(APPEND needs ${${var}})
    endif()
  endforeach()
  foreach(shared IN LISTS ${prefix}_LINK_LIBRARIES)
    set(dump)
    if(CMAKE_READELF)
      execute_process(COMMAND ${CMAKE_READELF} -d ${shared} OUTPUT_VARIABLE dump ERROR_QUIET)
    elseif(CMAKE_OBJDUMP)
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${shared} OUTPUT_VARIABLE dump ERROR_QUIET)
    endif()
    # readelf: "(NEEDED)  Shared library: [libm.so.6]"; objdump: "NEEDED  libm.so.6"
    string(REGEX MATCHALL "NEEDED[^\n]*" lines "${dump}")
    get_filename_component(dir ${shared} DIRECTORY)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^NEEDED\\)?[ \t]+(Shared library: \\[)?([^] \t]+).*" "\\2" soname "${line}")
      if(soname MATCHES "^(libc|libstdc\\+\\+|libgcc_s|ld-linux.*)\\.so")
        continue()
      endif()
      string(MAKE_C_IDENTIFIER "TQ_LIB_${soname}" var)
      find_library(${var} NAMES ${soname} HINTS ${dir})
      if(${var})
        list(APPEND needs ${${var}})
      else()
        list(APPEND needs "-l:${soname}")
      endif()
    endforeach()
  endforeach()
  # One item per library file (libpng16.so and libpng16.so.16 are one).
  set(items)
  foreach(item IN LISTS needs)
    if(IS_ABSOLUTE "${item}")
      file(REAL_PATH "${item}" item)
    endif()
    list(APPEND items "${item}")
  endforeach()
  list(REMOVE_DUPLICATES items)
  set(${out} ${items} PARENT_SCOPE)
endfunction()

find_library(TQ_RRD_STATIC NAMES librrd.a HINTS ${RRD_LIBRARY_DIRS})
find_library(TQ_GD_STATIC NAMES libgd.a HINTS ${GD_LIBRARY_DIRS})

# -static-libstdc++ -static-libgcc, where the toolchain takes them.
if(TQ_STATIC_LINK)
  tq_link_check(TQ_STATIC_LIBSTDCXX "int main() { return 0; }"
                OPTIONS -static-libstdc++ -static-libgcc)
endif()

# The archive functions each use calls (store: the gatherers and tqdbrrd;
# read: tqshow; draw: tqdraw; bar: tqbar), the archives they come from, and
# the programs of each use.
set(TQ_USE_store rrd_create_r2 rrd_update_r rrd_last_r rrd_get_error rrd_clear_error)
set(TQ_USE_read rrd_fetch_r rrd_last_r rrd_parsetime rrd_proc_start_end rrd_freemem
    rrd_set_error rrd_get_error rrd_clear_error gdFontGetSmall)
set(TQ_USE_draw ${TQ_USE_read} rrd_graph_v rrd_info_free rrd_test_error
    gdImageCreateFromPngPtr gdImageTrueColorToPalette gdImageGifPtr gdImageDestroy gdFree)
set(TQ_USE_bar gdImageCreate gdImageColorAllocate gdImageFilledRectangle gdImageRectangle
    gdImageGifPtr gdImageDestroy gdFree)
set(TQ_ARCHIVES_OF_store ${TQ_RRD_STATIC})
set(TQ_ARCHIVES_OF_read ${TQ_GD_STATIC} ${TQ_RRD_STATIC})
set(TQ_ARCHIVES_OF_draw ${TQ_GD_STATIC} ${TQ_RRD_STATIC})
set(TQ_ARCHIVES_OF_bar ${TQ_GD_STATIC})
set(TQ_PROGRAMS_OF_store tqgather tqgather2 tqdbrrd)
set(TQ_PROGRAMS_OF_read tqshow)
set(TQ_PROGRAMS_OF_draw tqdraw)
set(TQ_PROGRAMS_OF_bar tqbar)
# The uses whose programs take libstdc++ and libgcc statically as well: the
# dynamic loader's work on libstdc++ cost tqdbrrd more than its 37 updates.
set(TQ_RUNTIME_OF_store ON)
set(TQ_RUNTIME_OF_read ON)
set(TQ_RUNTIME_OF_draw ON)
set(TQ_RUNTIME_OF_bar ON)

set(TQ_ARCHIVE_NEEDS)
if(TQ_STATIC_LINK OR TQ_SANITIZE)
  if(TQ_RRD_STATIC)
    tq_archive_needs(RRD rrd_needs)
    list(APPEND TQ_ARCHIVE_NEEDS ${rrd_needs})
  endif()
  if(TQ_GD_STATIC)
    tq_archive_needs(GD gd_needs)
    list(APPEND TQ_ARCHIVE_NEEDS ${gd_needs})
  endif()
  list(REMOVE_DUPLICATES TQ_ARCHIVE_NEEDS)
endif()
# Whether each archive links here on its own, with every function that the
# programs call in it: recorded in the cache, so that a use that does not
# link can be told from an archive that does not (the tests skip a check of
# the static link only for the latter).
if(TQ_STATIC_LINK)
  set(calls ${TQ_USE_store} ${TQ_USE_draw} ${TQ_USE_bar})
  list(REMOVE_DUPLICATES calls)
  foreach(lib RRD GD)
    set(TQ_${lib}_ARCHIVE_LINKS OFF)
    if(TQ_${lib}_STATIC)
      string(TOLOWER "^${lib}" prefix)
      set(mine ${calls})
      list(FILTER mine INCLUDE REGEX "${prefix}")
      set(source "using F = void (*)();\n")
      foreach(f IN LISTS mine)
        string(APPEND source "extern \"C\" void ${f}();\n")
      endforeach()
      list(TRANSFORM mine PREPEND "&")
      list(LENGTH mine n)
      list(JOIN mine ", " refs)
      string(APPEND source "F volatile uses[] = {${refs}};\n"
             "int main(int argc, char**) { return uses[argc % ${n}] == nullptr; }\n")
      tq_link_check(TQ_${lib}_ARCHIVE_LINKS "${source}"
                    LIBRARIES ${TQ_${lib}_STATIC} ${TQ_ARCHIVE_NEEDS} OPTIONS LINKER:--as-needed)
    endif()
    set(TQ_${lib}_ARCHIVE_LINKS ${TQ_${lib}_ARCHIVE_LINKS} CACHE INTERNAL
        "whether the archive links here with what it needs")
  endforeach()
endif()
set(TQ_MISSING_PROGRAMS)
set(TQ_UNLINKED_PROGRAMS)
foreach(use store read draw bar)
  set(TQ_ARCHIVES_${use} OFF)
  # A sanitizer build links the drawing code's archives alone (NAMES below).
  if(NOT (TQ_STATIC_LINK OR (TQ_SANITIZE AND use STREQUAL "draw")))
    continue()
  endif()
  set(found ON)
  foreach(archive IN LISTS TQ_ARCHIVES_OF_${use})
    if(NOT archive)
      set(found OFF)
    endif()
  endforeach()
  if(NOT found)
    list(APPEND TQ_MISSING_PROGRAMS ${TQ_PROGRAMS_OF_${use}})
    continue()
  endif()
  set(source "using F = void (*)();\n")
  set(refs)
  foreach(f IN LISTS TQ_USE_${use})
    string(APPEND source "extern \"C\" void ${f}();\n")
    list(APPEND refs "&${f}")
  endforeach()
  list(LENGTH refs n)
  list(JOIN refs ", " refs)
  string(APPEND source "F volatile uses[] = {${refs}};\n"
         "int main(int argc, char**) { return uses[argc % ${n}] == nullptr; }\n")
  set(options LINKER:--as-needed)
  if(TQ_RUNTIME_OF_${use} AND TQ_STATIC_LIBSTDCXX)
    list(APPEND options -static-libstdc++ -static-libgcc)
  endif()
  tq_link_check(TQ_ARCHIVES_${use} "${source}"
                LIBRARIES ${TQ_ARCHIVES_OF_${use}} ${TQ_ARCHIVE_NEEDS} OPTIONS ${options})
  if(NOT TQ_ARCHIVES_${use})
    list(APPEND TQ_UNLINKED_PROGRAMS ${TQ_PROGRAMS_OF_${use}})
  endif()
endforeach()
# One line for all: which programs take the shared libraries, and why.
if(TQ_STATIC_LINK AND (TQ_MISSING_PROGRAMS OR TQ_UNLINKED_PROGRAMS))
  set(programs ${TQ_MISSING_PROGRAMS} ${TQ_UNLINKED_PROGRAMS})
  list(JOIN programs ", " programs)
  if(TQ_MISSING_PROGRAMS)
    set(why "librrd.a or libgd.a missing")
  else()
    set(why "librrd's or libgd's archive does not link here")
  endif()
  message(STATUS "${why}: ${programs} link the shared libraries")
endif()

# Links `target` to the archives of its use (store, read, draw, bar) after
# `first` (the target's own libraries that call them, so that their calls
# bind there), with what the archives' objects need; --as-needed drops
# every library the program does not use. RUNTIME: libstdc++ and libgcc
# statically as well. NAMES: in a sanitizer build as well, where it is the
# archive's local symbols that let a leak report name librrd's own
# functions (the shared library is stripped of them), so that suppressions
# can stay that narrow.
function(tq_link_archives target use)
  cmake_parse_arguments(PARSE_ARGV 2 arg "RUNTIME;NAMES" "" "FIRST")
  if(arg_RUNTIME AND TQ_STATIC_LINK AND TQ_STATIC_LIBSTDCXX)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(NOT TQ_ARCHIVES_${use} OR (TQ_SANITIZE AND NOT arg_NAMES))
    return()
  endif()
  target_link_libraries(${target} PRIVATE ${arg_FIRST} ${TQ_ARCHIVES_OF_${use}}
                        ${TQ_ARCHIVE_NEEDS})
  target_link_options(${target} PRIVATE LINKER:--as-needed)
endfunction()
