// pdx copy SOURCE DEST [TABLE...] [--replace]: copies tables between a
// directory of Paradox tables, an alias (":NAME", a directory or a
// PostgreSQL server) and a SQLite file ("sqlite:FILE").
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace pdxtool {

struct CopyUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `args` are the command's arguments after "copy".  Before anything is
// written, every table named (every table of SOURCE when none is) must
// exist in SOURCE and, unless --replace is given, not in DEST.  Each table
// is then written all or nothing, one after the other; progress goes to
// standard error.  Raises CopyUsageError for wrong arguments.
int Copy(std::vector<std::string> args);

}  // namespace pdxtool
