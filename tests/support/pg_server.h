// The PostgreSQL server of the test run, which scripts/with-postgres.sh
// starts around ctest and names in the environment (BOOKDB_TEST_PGHOST and
// libpq's PGHOST, PGPORT, PGUSER, PGDATABASE).  A test that needs it fails,
// never skips, when it is not there.
#pragma once

#include <string>

#include "platform/engine/alias_config.h"

namespace pdx {
namespace test {

// The message of a test run without the server.
inline constexpr char kNoServer[] =
    "no PostgreSQL server for the tests: BOOKDB_TEST_PGHOST is not set; run the tests inside "
    "scripts/with-postgres.sh (as scripts/test.sh does), e.g. scripts/with-postgres.sh ctest";

// True when the run has its server.  Use as
// ASSERT_TRUE(HasTestServer()) << kNoServer;
bool HasTestServer();

// An alias on the test server whose schema is `schema` (a new name per
// test keeps tests that run at the same time apart).
PostgresqlAlias TestServerAlias(const std::string& schema);

// The lines of a pdx.conf section for that alias: "[NAME]\nTYPE=POSTGRESQL\n...".
std::string TestServerAliasConfig(const std::string& name, const std::string& schema);

// A schema name for this test: "t_", the process id and a counter.
std::string FreshSchemaName();

}  // namespace test
}  // namespace pdx
