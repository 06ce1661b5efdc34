// The statistics tree's directories, made and mended.
#pragma once
#include <sys/types.h>

#include <string>

#include "common/files/files.h"

namespace tq {

// Makes every missing component, mode 0777 less the umask, as the files in
// them get 0666 less the umask (the writers' umask never leaves the group
// or others a write bit).
std::string make_dirs(const std::string& path);

// What an earlier pass left open to the group or others under `statdir`
// (a start under umask 002), of this process's user, as deep as the
// programs make them (the tree, its hosts' directories, their databases'
// directories, and what each holds), as the judge finds each: a directory
// loses those write bits; the files of the tree's top or a host's
// directory that others may write or that have another name are replaced
// by copies (replace_open_files, never narrowed in place: a descriptor
// opened meanwhile would keep writing into it); a database's files are
// left to their writers, but for the copies a killed one left an hour ago
// or more. Nothing of another user is touched, and no link is followed;
// nor the directory `kept` (the flag directory, which the group writes by
// design, wherever a site put it in the tree: known by its device and
// inode, not its name) with what it holds. Returns how many were mended.
size_t mend_others_write(const std::string& statdir, const std::string& kept);

}  // namespace tq
