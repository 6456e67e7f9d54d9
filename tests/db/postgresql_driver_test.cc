// The table component on both drivers: the same tables, made as Paradox
// tables and, for the PostgreSQL alias, copied to the server with
// `pdx copy`; each case runs on both and must see the same.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/db/data_source.h"
#include "platform/db/database_error.h"
#include "platform/db/field.h"
#include "platform/db/session.h"
#include "platform/db/table.h"
#include "platform/engine/index.h"
#include "platform/pgsql/connection.h"
#include "test_env.h"
#include "tests/support/pg_server.h"
#include "tools/pdx/copy.h"

namespace db {
namespace {

using pdx::FieldType;
using test::Field;
using test::Int;
using test::Null;
using test::Str;

constexpr const char* kServerAlias = "ServerDB";

enum class Kind { kParadox, kPostgresql };

class BothDriversTest : public test::Catalogue, public testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    Catalogue::SetUp();
    ASSERT_TRUE(pdx::test::HasTestServer()) << pdx::test::kNoServer;
    schema_ = pdx::test::FreshSchemaName();
    auto admin = pgsql::Connection::Open(pdx::test::TestServerAlias("public"));
    admin->Exec("CREATE SCHEMA " + admin->QuoteIdentifier(schema_));
    WriteConfig(std::string("[") + test::kAlias + "]\nTYPE=STANDARD\nPATH=" + dir() + "\n" +
                pdx::test::TestServerAliasConfig(kServerAlias, schema_));
    MakeTables();
  }
  void TearDown() override {
    form_.reset();
    if (!schema_.empty()) {
      pgsql::Connection::Open(pdx::test::TestServerAlias("public"))
          ->Exec("DROP SCHEMA \"" + schema_ + "\" CASCADE");
    }
    Catalogue::TearDown();
  }

  const char* alias() const { return GetParam() == Kind::kParadox ? test::kAlias : kServerAlias; }

  // Books by ID (with an index on the title), and links keyed by their own
  // number with an index on the book; Cyrillic text in code page 1251.
  void MakeTables() {
    test::MakeTable(dir(), "BOOKS.DB",
                    {Field("ID", FieldType::kLong), Field("Title", FieldType::kAlpha, 40),
                     Field("Pages", FieldType::kShort), Field("Main", FieldType::kAlpha, 20)},
                    1,
                    {{Int(3), Str("Gamma"), Int(30), Null()},
                     {Int(1), Str("Alpha"), Int(10), Null()},
                     {Int(4), Str("\xC2\xEE\xE9\xED\xE0"), Null(), Null()},  // "Война"
                     {Int(2), Str("Beta"), Int(20), Null()}});
    pdx::IndexDef by_title;
    by_title.name = "ByTitle";
    by_title.fields = {"Title"};
    pdx::AddIndex(dir(), "BOOKS.DB", by_title);
    std::vector<pdx::Record> links;
    const int pairs[][2] = {{1, 7}, {3, 5}, {1, 8}, {2, 9}, {3, 6}, {1, 9}};
    int n = 0;
    for (const auto& p : pairs) links.push_back({Int(++n), Int(p[0]), Int(p[1])});
    test::MakeTable(dir(), "LINKS.DB",
                    {Field("LinkID", FieldType::kLong), Field("BookID", FieldType::kLong),
                     Field("AuthorID", FieldType::kLong)},
                    1, links);
    pdx::IndexDef by_book;
    by_book.name = "Book";
    by_book.fields = {"BookID"};
    pdx::AddIndex(dir(), "LINKS.DB", by_book);
    if (GetParam() == Kind::kPostgresql) {
      ASSERT_EQ(pdxtool::Copy({dir(), std::string(":") + kServerAlias}), 0);
    }
  }

  TTable* NewTable(const std::string& name) {
    auto* t = new TTable(form_.get());
    t->SetDatabaseName(alias());
    t->SetTableName(name);
    return t;
  }

  // The values of `field` along the set, from the first record.
  static std::vector<std::string> Column(TTable* t, const std::string& field) {
    std::vector<std::string> out;
    for (t->First(); !t->Eof(); t->Next()) out.push_back(t->FieldByName(field)->AsString());
    return out;
  }

  std::string schema_;
  std::unique_ptr<TComponent> form_ = std::make_unique<TComponent>();
};

INSTANTIATE_TEST_SUITE_P(Drivers, BothDriversTest,
                         testing::Values(Kind::kParadox, Kind::kPostgresql),
                         [](const testing::TestParamInfo<Kind>& p) {
                           return p.param == Kind::kParadox ? "Paradox" : "PostgreSQL";
                         });

TEST_P(BothDriversTest, FieldsIndexesAndWalksInKeyAndIndexOrder) {
  TTable* books = NewTable("Books");
  books->IndexDefs().Update();
  ASSERT_GE(books->IndexDefs().Count(), 1);
  books->Open();
  EXPECT_EQ(books->FieldDefs().Count(), 4);
  EXPECT_EQ(books->RecordCount(), 4);
  EXPECT_EQ(Column(books, "ID"), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(books->FieldByName("Title")->AsString(), "\xC2\xEE\xE9\xED\xE0");
  books->SetIndexName("ByTitle");
  EXPECT_EQ(Column(books, "ID"), (std::vector<std::string>{"1", "2", "3", "4"}));
  books->SetIndexName("");
  books->SetFilter("Pages > 15");
  books->SetFiltered(true);
  EXPECT_EQ(Column(books, "ID"), (std::vector<std::string>{"2", "3"}));
}

TEST_P(BothDriversTest, DetailRangeFollowsTheMasterAndLookupsFindByKeyAndIndex) {
  TTable* books = NewTable("BOOKS.DB");
  TTable* links = NewTable("LINKS.DB");
  auto* source = new TDataSource(form_.get());
  source->SetDataSet(books);
  links->SetIndexName("Book");
  links->SetMasterSource(source);
  links->SetMasterFields("ID");
  books->Open();
  links->Open();
  std::vector<std::vector<std::string>> seen;
  for (books->First(); !books->Eof(); books->Next()) seen.push_back(Column(links, "AuthorID"));
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"7", "8", "9"}, {"9"}, {"5", "6"}, {}}));
  EXPECT_EQ(books->Lookup("ID", {Variant(3)}, "Title").ToString(), "Gamma");
  EXPECT_TRUE(books->Lookup("ID", {Variant(5)}, "Title").IsNull());
  EXPECT_EQ(links->Lookup("BookID", {Variant(2)}, "AuthorID").AsInt(), 9);
}

TEST_P(BothDriversTest, ChangesAreWrittenAndReadBack) {
  {
    TTable* books = NewTable("BOOKS.DB");
    books->SetWriteDelay(std::chrono::milliseconds(10000));
    books->Open();
    books->First();
    books->Next();  // ID 2
    books->Edit();
    books->FieldByName("Main")->SetAsString("\xD2\xEE\xEB\xF1\xF2\xEE\xE9");  // "Толстой"
    books->Post();
    books->Append();
    books->FieldByName("ID")->SetAsInteger(9);
    books->FieldByName("Title")->SetAsString("Omega");
    books->Post();
    EXPECT_EQ(books->FieldByName("Title")->AsString(), "Omega");
    books->First();
    books->Delete();  // ID 1
    EXPECT_EQ(books->FieldByName("ID")->AsInteger(), 2);
    EXPECT_EQ(books->FieldByName("Main")->AsString(), "\xD2\xEE\xEB\xF1\xF2\xEE\xE9");
    books->Close();
  }
  TTable* again = NewTable("BOOKS.DB");
  again->Open();
  EXPECT_EQ(Column(again, "ID"), (std::vector<std::string>{"2", "3", "4", "9"}));
  EXPECT_EQ(again->RecordCount(), 4);
  EXPECT_EQ(again->Lookup("ID", {Variant(2)}, "Main").ToString(), "\xD2\xEE\xEB\xF1\xF2\xEE\xE9");
}

TEST_P(BothDriversTest, ADuplicateKeyIsRefusedAndChangesNothing) {
  TTable* books = NewTable("BOOKS.DB");
  books->Open();
  books->Append();
  books->FieldByName("ID")->SetAsInteger(3);
  books->FieldByName("Title")->SetAsString("Twice");
  EXPECT_THROW(
      {
        books->Post();
        books->FlushBuffers();
      },
      EDatabaseError);
  books->Cancel();
  books->Close();
  TTable* again = NewTable("BOOKS.DB");
  again->Open();
  EXPECT_EQ(Column(again, "Title"),
            (std::vector<std::string>{"Alpha", "Beta", "Gamma", "\xC2\xEE\xE9\xED\xE0"}));
}

// A walk longer than a page, and over more rows than the PostgreSQL driver
// keeps read: the pages follow on without loss or repeat.
TEST_P(BothDriversTest, AWalkOverManyPagesMeetsEveryRecordOnce) {
  constexpr int kMany = 25000;
  std::vector<pdx::Record> rows;
  for (int k = 0; k < kMany; ++k) rows.push_back({Int(k), Int(k % 7)});
  test::MakeTable(dir(), "MANY.DB", {Field("N", FieldType::kLong), Field("M", FieldType::kLong)}, 1,
                  rows);
  pdx::IndexDef by_m;
  by_m.name = "ByM";
  by_m.fields = {"M"};
  pdx::AddIndex(dir(), "MANY.DB", by_m);
  if (GetParam() == Kind::kPostgresql) {
    ASSERT_EQ(pdxtool::Copy({dir(), std::string(":") + kServerAlias, "MANY"}), 0);
  }
  TTable* many = NewTable("MANY.DB");
  many->Open();
  std::vector<std::string> ns = Column(many, "N");
  ASSERT_EQ(ns.size(), static_cast<size_t>(kMany));
  for (int k = 0; k < kMany; ++k) ASSERT_EQ(ns[static_cast<size_t>(k)], std::to_string(k));
  many->SetIndexName("ByM");
  std::vector<std::string> ms = Column(many, "M");
  ASSERT_EQ(ms.size(), static_cast<size_t>(kMany));
  EXPECT_TRUE(std::is_sorted(ms.begin(), ms.end()));
}

}  // namespace
}  // namespace db
