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

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/env.h"

namespace pdx {

std::string AliasConfigPath();

// A configuration is a few lines; no real one comes near this size.
inline constexpr uint64_t kMaxAliasConfigBytes = 16u << 20;

// The text of the configuration file `path`.  Raises EngineError:
// kNotFound when there is no file, kIo when it is not a regular file (a
// FIFO, a device, a directory) or cannot be read, kInvalid when it is
// larger than kMaxAliasConfigBytes.
std::string ReadAliasConfig(const std::string& path, Env* env = Env::Default());

// The parameter list of `alias` in the configuration text `config` (read
// from `path`, which messages name), as AliasParams gives it.
std::vector<std::string> AliasParamsIn(const std::string& config, const std::string& alias,
                                       const std::string& path);

// The alias's parameter list: its lines in the form NAME=value without the
// TYPE line, the PATH line first.  Raises EngineError(kNotFound) naming the
// alias when the configuration has no such alias.
std::vector<std::string> AliasParams(const std::string& alias);

// The alias's directory (its PATH); raises like AliasParams, or when the
// alias has no PATH or an empty one.
std::string AliasPath(const std::string& alias);

}  // namespace pdx
