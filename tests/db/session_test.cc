/*
 * Checks how sessions resolve aliases and how sessions themselves are found by name. Alias tests
 * compare the layer's errors with the text the engine raises for the same name. The later tests
 * follow a session from its naming to its destruction, then open tables and run queries that refer
 * to sessions by name only.
 */
#include "platform/db/session.h"

#include <gtest/gtest.h>

#include "platform/db/database_error.h"
#include "platform/db/query.h"
#include "platform/db/table.h"
#include "platform/engine/alias_config.h"
#include "platform/engine/error.h"
#include "test_env.h"

namespace db {
namespace {

using test::Catalogue;
using test::RaisesDbError;

class SessionTest : public Catalogue {};

// The file order is TYPE, LANGDRIVER, PATH, ENABLE BCD. The result drops TYPE and moves PATH to
// the front, which leaves three entries, and the lookup ignores the case of the alias.
TEST_F(SessionTest, AliasParamsEmptyTheListAndStartWithThePath) {
  WriteConfig(
      "[Other]\nPATH=/elsewhere\n"
      "[BooksDB]\nTYPE=STANDARD\nLANGDRIVER=ancyrr\nPATH=/data/books\nENABLE BCD=FALSE\n");
  TSession session;
  text::TStringList params;
  // An entry put in beforehand shows that the list is replaced: if it were appended to, the count
  // would be 4.
  params.Add("left over");
  session.GetAliasParams("booksdb", params);
  ASSERT_EQ(params.Count(), 3);
  EXPECT_EQ(params.Strings(0), "PATH=/data/books");
  EXPECT_EQ(params.Strings(1), "LANGDRIVER=ancyrr");
  EXPECT_EQ(params.Strings(2), "ENABLE BCD=FALSE");
}

TEST_F(SessionTest, UnknownAliasRaisesTheEngineMessageNamingIt) {
  std::string engine_message;
  try {
    pdx::AliasParams("NoSuchAlias");
  } catch (const pdx::EngineError& e) {
    engine_message = e.what();
  }
  // Finding the alias in the text also proves that the engine did raise, since an empty string
  // would fail here.
  ASSERT_NE(engine_message.find("NoSuchAlias"), std::string::npos) << engine_message;

  text::TStringList params;
  params.Add("left over");
  EXPECT_TRUE(
      RaisesDbError([&] { Session().GetAliasParams("NoSuchAlias", params); }, engine_message));

  TTable table;
  table.SetDatabaseName("NoSuchAlias");
  table.SetTableName("books.DB");
  // Naming an unknown alias is accepted by the setter; the error comes at Open, with the same
  // text, and the table stays closed.
  EXPECT_TRUE(RaisesDbError([&] { table.Open(); }, engine_message));
  EXPECT_FALSE(table.Active());
}

TEST_F(SessionTest, DefaultSessionIsMadeByTheLayer) {
  EXPECT_EQ(Session().SessionName(), "Default");
  EXPECT_EQ(&DefaultSession(), &Session());
  EXPECT_TRUE(Session().Active());
  EXPECT_EQ(FindSession("default"), &Session());
  // An empty name stands for the default session, which is why a table with no session name can
  // open.
  EXPECT_EQ(FindSession(""), &Session());
}

// The inner block matters: both sessions are destroyed at its end, and the last check then expects
// the name to be gone.
TEST_F(SessionTest, SessionsAreFoundByNameUntilDestroyed) {
  {
    TSession main;
    main.SetSessionName("Main");
    main.SetActive(true);
    EXPECT_EQ(FindSession("MAIN"), &main);
    EXPECT_EQ(&SessionByName("main"), &main);

    TSession other;
    // Names clash without regard to case, so "main" collides with "Main"; the message quotes the
    // name as it was asked for.
    EXPECT_TRUE(
        RaisesDbError([&] { other.SetSessionName("main"); }, "Duplicate session name 'main'"));
    EXPECT_TRUE(RaisesDbError([&] { other.SetSessionName("Default"); },
                              "Duplicate session name 'Default'"));
  }
  EXPECT_EQ(FindSession("Main"), nullptr);
}

TEST_F(SessionTest, TablesAndQueriesNameTheirSession) {
  test::MakeTable(dir(), "T.DB", {test::Field("ID", pdx::FieldType::kLong)}, 0);
  // Declared outside the loop so that it outlives each table that refers to it by name. SetActive
  // is not called on it, and the tables are still expected to open.
  TSession main;
  main.SetSessionName("Main");

  struct Case {
    const char* session;
    const char* error;  // nullptr: opens
  };
  const Case cases[] = {
      {"", nullptr},
      {"Default", nullptr},
      {"Main", nullptr},
      {"main", nullptr},
      {"Nowhere", "Session 'Nowhere' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    TTable table;
    table.SetDatabaseName(test::kAlias);
    // Even "Nowhere" is accepted here; the name is looked up when the table opens or the query
    // runs.
    table.SetSessionName(c.session);
    table.SetTableName("T.DB");
    if (c.error == nullptr) {
      table.Open();
      EXPECT_TRUE(table.Active());
    } else {
      EXPECT_TRUE(RaisesDbError([&] { table.Open(); }, c.error));
      TQuery query;
      query.SetDatabaseName(test::kAlias);
      query.SetSessionName(c.session);
      query.SQL().Add("DROP TABLE \"T.DB\"");
      EXPECT_TRUE(RaisesDbError([&] { query.ExecSQL(); }, c.error));
    }
  }
}

}  // namespace
}  // namespace db
