// A connection to the test run's server in a schema of its own, dropped
// at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/pgsql/connection.h"
#include "tests/support/pg_server.h"

namespace pgsql {

class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pdx::test::HasTestServer()) << pdx::test::kNoServer;
    schema_ = pdx::test::FreshSchemaName();
    pdx::PostgresqlAlias public_alias = pdx::test::TestServerAlias("public");
    auto admin = Connection::Open(public_alias);
    admin->Exec("CREATE SCHEMA " + admin->QuoteIdentifier(schema_));
    db_ = Connection::Open(pdx::test::TestServerAlias(schema_));
  }
  void TearDown() override {
    if (!db_) return;
    db_.reset();
    Connection::Open(pdx::test::TestServerAlias("public"))
        ->Exec("DROP SCHEMA \"" + schema_ + "\" CASCADE");
  }

  std::string schema_;
  std::unique_ptr<Connection> db_;
};

}  // namespace pgsql
