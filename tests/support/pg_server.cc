/*
 * Turns the environment's server settings into an alias or a configuration section, and makes
 * schema names. Variables are read anew at each call, and an unset one counts as empty.
 */
#include "tests/support/pg_server.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace pdx {
namespace test {
namespace {

std::string Var(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

bool HasTestServer() {
  return !Var("BOOKDB_TEST_PGHOST").empty();
}

PostgresqlAlias TestServerAlias(const std::string& schema) {
  PostgresqlAlias a;
  a.name = "TestServer";
  a.host = Var("BOOKDB_TEST_PGHOST");
  a.port = Var("PGPORT");
  a.dbname = Var("PGDATABASE");
  a.user = Var("PGUSER");
  a.schema = schema;
  return a;
}

std::string TestServerAliasConfig(const std::string& name, const std::string& schema) {
  const PostgresqlAlias a = TestServerAlias(schema);
  // The section is headed by `name`, not by the alias's own name.
  return "[" + name + "]\nTYPE=POSTGRESQL\nHOST=" + a.host + "\nPORT=" + a.port +
         "\nDBNAME=" + a.dbname + "\nUSER=" + a.user + "\nSCHEMA=" + schema + "\n";
}

std::string FreshSchemaName() {
  static std::atomic<int> counter{0};
  // The process id separates test programs running together, the counter calls within one:
  // t_812_1, then t_812_2.
  return "t_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

}  // namespace test
}  // namespace pdx
