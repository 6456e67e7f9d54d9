// The alias configuration: an INI file named by $PDX_CONFIG, else
// $XDG_CONFIG_HOME/pdx/pdx.conf, else ~/.config/pdx/pdx.conf.  One section per
// alias, names compared without regard to case:
//
//   [BooksDB]
//   TYPE=STANDARD
//   PATH=/home/operator/catalogue
//
// Lines starting with ';' or '#' are comments; blanks around names and
// values are dropped.
#pragma once

#include <string>
#include <vector>

namespace pdx {

std::string AliasConfigPath();

// The alias's parameter list: its lines in the form NAME=value without the
// TYPE line, the PATH line first.  Raises EngineError(kNotFound) naming the
// alias when the configuration has no such alias.
std::vector<std::string> AliasParams(const std::string& alias);

// The alias's directory (its PATH); raises like AliasParams, or when the
// alias has no PATH or an empty one.
std::string AliasPath(const std::string& alias);

}  // namespace pdx
