// The alias configuration: an INI file named by $PDX_CONFIG, else
// $XDG_CONFIG_HOME/pdx/pdx.conf, else ~/.config/pdx/pdx.conf.  One section per
// alias, names compared without regard to case:
//
//   [BooksDB]
//   TYPE=STANDARD
//   PATH=/home/operator/catalogue
//
//   [BooksServer]
//   TYPE=POSTGRESQL
//   HOST=/var/run/postgresql
//   PORT=5432
//   DBNAME=books
//   USER=operator
//   SCHEMA=public
//
// TYPE is STANDARD (a directory of tables, the default when it is left
// out) or POSTGRESQL (a database server, through libpq's settings; HOST is
// a host name or a Unix-socket directory; those left out are libpq's
// defaults and environment, SCHEMA is public).  A password is never in the
// file: libpq reads it from ~/.pgpass or PGPASSWORD.
//
// Lines starting with ';' or '#' are comments; blanks around names and
// values are dropped.  A relative PATH is taken relative to the directory
// of the configuration file, so that an alias means one directory wherever
// a program runs.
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
// from `path`, which messages name and relative PATHs are taken from), as
// AliasParams gives it.
std::vector<std::string> AliasParamsIn(const std::string& config, const std::string& alias,
                                       const std::string& path);

// The alias's parameter list: its lines in the form NAME=value without the
// TYPE line, the PATH line first.  Raises EngineError(kNotFound) naming the
// alias when the configuration has no such alias.
std::vector<std::string> AliasParams(const std::string& alias);

// The alias's directory (its PATH); raises like AliasParams, or when the
// alias has no PATH or an empty one.
std::string AliasPath(const std::string& alias);

enum class AliasType { kStandard, kPostgresql };

// The alias's TYPE in the configuration text `config` (read from `path`).
// Raises EngineError: kNotFound like AliasParamsIn, kInvalid naming the
// alias when the TYPE is none of STANDARD and POSTGRESQL.
AliasType AliasTypeIn(const std::string& config, const std::string& alias, const std::string& path);
// The same for an alias of the configuration file (AliasConfigPath).
AliasType AliasTypeOf(const std::string& alias);

// A TYPE=POSTGRESQL alias's connection settings, as given (an empty one is
// left to libpq: its environment, then its defaults).
struct PostgresqlAlias {
  std::string name;  // the alias, as the caller named it
  std::string host;  // a host name, or a Unix-socket directory
  std::string port;
  std::string dbname;
  std::string user;
  std::string schema = "public";
};

// The settings of `alias` in `config`.  Raises EngineError: kNotFound like
// AliasParamsIn; kInvalid naming the alias when it is not TYPE=POSTGRESQL,
// when PORT is not a number 1..65535, when SCHEMA is empty, or when it holds
// a PASSWORD (the message says where libpq reads one instead).
PostgresqlAlias PostgresqlAliasIn(const std::string& config, const std::string& alias,
                                  const std::string& path);
PostgresqlAlias PostgresqlAliasOf(const std::string& alias);
// The names of the aliases `config` defines, as written there, in its order.
std::vector<std::string> AliasNamesIn(const std::string& config);

// Whether `name` can be an alias's name: not empty, without blanks around
// it, control characters or brackets, not starting with a comment mark.
bool IsAliasName(const std::string& name);

// `config` with a STANDARD alias `alias` of the directory `dir` added at its
// end.  REQUIRES: IsAliasName(alias), and `config` does not define it.
std::string WithAlias(const std::string& config, const std::string& alias, const std::string& dir);

// `config` without the section of `alias` (every one, compared without
// regard to case), the other lines as they were.  Raises
// EngineError(kNotFound) naming the alias and `path` when it has none.
std::string WithoutAlias(const std::string& config, const std::string& alias,
                         const std::string& path);

// Replaces the configuration file `path` by `text` all or nothing: written
// to a temporary file beside it, synced and renamed over it; the
// directories on the way are made when missing.
void WriteAliasConfig(const std::string& path, const std::string& text, Env* env = Env::Default());

}  // namespace pdx
