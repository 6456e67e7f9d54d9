// File functions: existence, directory creation, copy and delete by mask.
// Paths are Linux paths (bytes as the file system holds them).
#pragma once

#include <string>

#include "platform/text/exception.h"

namespace files {

// "Cannot open file %s" / "Cannot create file %s".
class EFOpenError : public text::Exception { using Exception::Exception; };
class EFCreateError : public text::Exception { using Exception::Exception; };
// "Stream read error" / "Stream write error".
class EReadError : public text::Exception { using Exception::Exception; };
class EWriteError : public text::Exception { using Exception::Exception; };

// True for an existing file that is not a directory.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// Creates one directory level; false when it cannot (already there, parent
// missing, no right).
bool CreateDir(const std::string& path);

// Joins a directory and a file name with "/".
std::string JoinPath(const std::string& dir, const std::string& name);

// Copies `source` byte for byte to `target`, created anew (an existing target
// is replaced).  While it reads, the source is held under a shared lock so
// that writers that lock (the engine does) wait.  An existing target that is
// read-only counts as one that cannot be created.
// Raises EFOpenError, EFCreateError, EReadError or EWriteError.
void CopyFile(const std::string& source, const std::string& target);

// Gives `target` the content of `source` (a regular file) without copying
// it where the file system allows: `target` becomes a second name of the
// same file.  The two names then share every later write, so this serves
// only for files that are from now on replaced (written under another name
// and renamed into place), never written in place.  An existing target is
// replaced in one step; where there can be no second name (another file
// system, one without links, not a regular file) the file is copied
// (CopyFile).  Raises what CopyFile raises.
void LinkOrCopyFile(const std::string& source, const std::string& target);

// Deletes the entries matching `mask` (a directory, "/", and a name pattern
// with "*" and "?", matched without regard to letter case).  Entries whose
// name begins with "." and directories are passed over; the first deletion
// that fails stops the walk.  True when every matching entry was deleted.
bool DeleteFilesByMask(const std::string& mask);

}  // namespace files
