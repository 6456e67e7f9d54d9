// File functions: existence, directory creation, copy and delete by mask.
// Paths are Linux paths (bytes as the file system holds them).
//
// They work through an Env, the engine's door to the system (the real file
// system unless a test gives another), so that a copy takes the same kind
// of lock as the engine and a test's failing Env reaches them too.
#pragma once

#include <string>

#include "platform/engine/env.h"
#include "platform/text/exception.h"

namespace files {

// "Cannot open file %s" / "Cannot create file %s".
class EFOpenError : public text::Exception {
  using Exception::Exception;
};
class EFCreateError : public text::Exception {
  using Exception::Exception;
};
// "Stream read error" / "Stream write error".
class EReadError : public text::Exception {
  using Exception::Exception;
};
class EWriteError : public text::Exception {
  using Exception::Exception;
};

// True for an existing file that is not a directory.
bool FileExists(const std::string& path, pdx::Env* env = pdx::Env::Default());
bool DirectoryExists(const std::string& path, pdx::Env* env = pdx::Env::Default());

// Creates one directory level; false when it cannot (already there, parent
// missing, no right).
bool CreateDir(const std::string& path, pdx::Env* env = pdx::Env::Default());

// Joins a directory and a file name with "/".
using pdx::JoinPath;

// Copies `source` (a regular file) byte for byte to `target`, created anew
// (an existing target is replaced) and synced.  While it reads, the source
// is held under the engine's locks as a reader that must see no write
// (pdx::kWriteLockByte shared, pdx::kStructureLockByte shared): a program
// that has the table open for writing or is restructuring it makes the copy
// fail as busy, and while the copy runs no program can open it for writing.
// An existing target that is read-only counts as one that cannot be created.
// Raises EFOpenError (also for a busy source), EFCreateError, EReadError or
// EWriteError.
void CopyFile(const std::string& source, const std::string& target,
              pdx::Env* env = pdx::Env::Default());

// Gives `target` the content of `source` (a regular file) without copying
// it where the file system allows: `target` becomes a second name of the
// same file.  The two names then share every later write, so this serves
// only for files that are from now on replaced (written under another name
// and renamed into place), never written in place.  An existing target is
// replaced in one step; where there can be no second name (another file
// system, one without links, not a regular file) the file is copied
// (CopyFile).  Raises what CopyFile raises.
void LinkOrCopyFile(const std::string& source, const std::string& target,
                    pdx::Env* env = pdx::Env::Default());

// Deletes the entries matching `mask` (a directory, "/", and a name pattern
// with "*" and "?", matched without regard to letter case).  Entries whose
// name begins with "." and directories are passed over; the first deletion
// that fails stops the walk.  True when every matching entry was deleted.
bool DeleteFilesByMask(const std::string& mask, pdx::Env* env = pdx::Env::Default());

}  // namespace files
