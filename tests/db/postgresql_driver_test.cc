// The table component on both drivers: the same tables, made as Paradox
// tables and, for the PostgreSQL alias, copied to the server with
// `pdx copy`; each case runs on both and must see the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
#include "tools/pdx/copy_store.h"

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

// Enough lookups by key that their values are read once into the table's
// memo; a change made through the table is seen by the next lookup.
TEST_P(BothDriversTest, ManyLookupsByKeyAndAChangeBetweenThem) {
  TTable* books = NewTable("BOOKS.DB");
  books->Open();
  const char* titles[] = {"", "Alpha", "Beta", "Gamma", "\xC2\xEE\xE9\xED\xE0", ""};
  for (int round = 0; round < 2000; ++round) {
    const int id = round % 6;
    const Variant title = books->Lookup("ID", {Variant(id)}, "Title");
    ASSERT_EQ(title.IsNull() ? "" : title.ToString(), titles[id]) << "round " << round;
  }
  books->First();
  books->Edit();
  books->FieldByName("Title")->SetAsString("Changed");
  books->Post();
  EXPECT_EQ(books->Lookup("ID", {Variant(1)}, "Title").ToString(), "Changed");
  EXPECT_EQ(books->Lookup("ID", {Variant(3)}, "Title").ToString(), "Gamma");
}

// A detail over many master records: walked in the detail index's order
// (the ranges come from pages read ahead, which grow as the master goes on),
// then in the opposite order (each range sought on its own), with masters
// that have no details, details whose master field is empty, and a field of
// each detail changed on the way and written in batches of many rows.
TEST_P(BothDriversTest, RangesFollowAMasterWalkingEitherWayOverManyPages) {
  constexpr int kMasters = 2500;
  std::vector<pdx::Record> masters, details;
  std::vector<std::vector<std::string>> expected(kMasters + 1);
  for (int m = 1; m <= kMasters; ++m) masters.push_back({Int(m), Int(kMasters - m)});
  int id = 0;
  for (int m = 1; m <= kMasters; ++m) {
    for (int k = 0; k < m % 4; ++k) {
      // Detail keys out of the master's order, so that the index, not the
      // key, orders the ranges.
      const int key = (m * 7919 + k * 104729) % 1000003;
      details.push_back({Int(key), Int(m), Null()});
      expected[static_cast<size_t>(m)].push_back(std::to_string(key));
      ++id;
    }
    if (m % 97 == 0) details.push_back({Int(2000000 + m), Null(), Null()});
  }
  for (auto& e : expected)
    std::sort(e.begin(), e.end(),
              [](const auto& a, const auto& b) { return std::stoll(a) < std::stoll(b); });
  test::MakeTable(dir(), "MASTERS.DB",
                  {Field("ID", FieldType::kLong), Field("Back", FieldType::kLong)}, 1, masters);
  pdx::IndexDef back;
  back.name = "Back";
  back.fields = {"Back"};
  pdx::AddIndex(dir(), "MASTERS.DB", back);
  test::MakeTable(dir(), "DETAILS.DB",
                  {Field("DetID", FieldType::kLong), Field("MasterID", FieldType::kLong),
                   Field("Note", FieldType::kAlpha, 20)},
                  1, details);
  pdx::IndexDef by_master;
  by_master.name = "ByMaster";
  by_master.fields = {"MasterID"};
  pdx::AddIndex(dir(), "DETAILS.DB", by_master);
  if (GetParam() == Kind::kPostgresql) {
    ASSERT_EQ(pdxtool::Copy({dir(), std::string(":") + kServerAlias, "MASTERS", "DETAILS"}), 0);
  }
  TTable* master = NewTable("MASTERS.DB");
  TTable* detail = NewTable("DETAILS.DB");
  auto* source = new TDataSource(form_.get());
  source->SetDataSet(master);
  detail->SetIndexName("ByMaster");
  detail->SetMasterSource(source);
  detail->SetMasterFields("ID");
  detail->SetWriteDelay(std::chrono::milliseconds(60000));
  master->Open();
  detail->Open();
  for (const char* order : {"", "Back"}) {
    SCOPED_TRACE(std::string("master order: ") + (*order ? order : "key"));
    master->SetIndexName(order);
    int seen = 0;
    for (master->First(); !master->Eof(); master->Next(), ++seen) {
      const int m = master->FieldByName("ID")->AsInteger();
      ASSERT_EQ(detail->RecordCount(), static_cast<int>(expected[static_cast<size_t>(m)].size()));
      std::vector<std::string> keys;
      for (detail->First(); !detail->Eof(); detail->Next()) {
        keys.push_back(detail->FieldByName("DetID")->AsString());
        if (*order == '\0') {
          detail->Edit();
          detail->FieldByName("Note")->SetAsString("m" + std::to_string(m));
          detail->Post();
        }
      }
      ASSERT_EQ(keys, expected[static_cast<size_t>(m)]) << "master " << m;
    }
    EXPECT_EQ(seen, kMasters);
  }
  detail->Close();
  TTable* again = NewTable("DETAILS.DB");
  again->Open();
  int notes = 0;
  for (again->First(); !again->Eof(); again->Next()) {
    const std::string m = again->FieldByName("MasterID")->AsString();
    ASSERT_EQ(again->FieldByName("Note")->AsString(), m.empty() ? "" : "m" + m);
    notes += !m.empty();
  }
  EXPECT_EQ(notes, id);
}

// One batch of changes of every kind, the same record changed more than
// once, a key given up and taken again, a key changed, and texts that need
// escaping on their way: what is read back is what was made, in order.
TEST_P(BothDriversTest, ABatchOfMixedChangesIsWrittenAsMade) {
  const std::string odd = "a \"q\" \\ b\tc \xC0\xE1";  // quotes, backslash, tab, "Аб"
  {
    TTable* books = NewTable("BOOKS.DB");
    books->SetWriteDelay(std::chrono::milliseconds(60000));
    books->Open();
    // A record added or given a new key in this batch is not met by a walk
    // on the server before the batch is written: it is changed as it
    // stands, right after its post.
    auto go = [&](int id) {
      for (books->First(); !books->Eof(); books->Next()) {
        if (books->FieldByName("ID")->AsInteger() == id) return;
      }
      FAIL() << "no record " << id;
    };
    auto change = [&](const std::string& field, const std::string& value) {
      books->Edit();
      books->FieldByName(field)->SetAsString(value);
      books->Post();
    };
    go(2);
    change("Main", "first");
    change("Main", odd);
    change("Pages", "");
    books->Append();
    books->FieldByName("ID")->SetAsInteger(9);
    books->FieldByName("Title")->SetAsString("Omega");
    books->Post();
    change("Main", "added, then changed");
    books->First();
    books->Delete();  // ID 1
    books->Append();
    books->FieldByName("ID")->SetAsInteger(1);
    books->FieldByName("Title")->SetAsString("Alpha again");
    books->Post();
    go(3);
    change("ID", "7");
    change("Main", "moved");
    // The key given up is free again once the batch is written.
    books->FlushBuffers();
    books->Append();
    books->FieldByName("ID")->SetAsInteger(3);
    books->FieldByName("Title")->SetAsString("Three");
    books->Post();
    books->Close();
  }
  TTable* again = NewTable("BOOKS.DB");
  again->Open();
  EXPECT_EQ(Column(again, "ID"), (std::vector<std::string>{"1", "2", "3", "4", "7", "9"}));
  EXPECT_EQ(Column(again, "Title"),
            (std::vector<std::string>{"Alpha again", "Beta", "Three", "\xC2\xEE\xE9\xED\xE0",
                                      "Gamma", "Omega"}));
  EXPECT_EQ(Column(again, "Main"),
            (std::vector<std::string>{"", odd, "", "", "moved", "added, then changed"}));
  EXPECT_EQ(Column(again, "Pages"), (std::vector<std::string>{"", "", "", "", "30", ""}));
}

// The server's connection ended from outside (pg_terminate_backend from a
// second connection) at a chosen point of the work.
class ServerGoneTest : public BothDriversTest {
 protected:
  // Ends the server's connections whose last statement names this test's
  // schema (the one under test: other tests use schemas of their own), and
  // waits until they are gone.  The backends are chosen first (OFFSET 0
  // keeps the choice apart), so that this connection never ends itself.
  void EndConnection() {
    auto admin = pgsql::Connection::Open(pdx::test::TestServerAlias("public"));
    pgsql::Result r = admin->Exec(
        "SELECT count(*) FILTER (WHERE pg_terminate_backend(pid, 10000)) FROM (SELECT pid FROM "
        "pg_stat_activity WHERE pid <> pg_backend_pid() AND strpos(query, $1) > 0 OFFSET 0) AS s",
        {schema_});
    ASSERT_NE(r.text(0, 0), "0");
  }
  std::vector<std::string> ServerColumn(const std::string& sql) {
    auto admin = pgsql::Connection::Open(pdx::test::TestServerAlias(schema_));
    pgsql::Result r = admin->Exec(sql);
    std::vector<std::string> out;
    for (int k = 0; k < r.rows(); ++k) out.push_back(r.text(k, 0));
    return out;
  }
};

// What the user reads when the server ended the connection: the server's
// word, or libpq's when the connection was found closed before it was read.
testing::AssertionResult SaysTheConnectionEnded(const std::string& message) {
  for (const char* said : {"terminating connection due to administrator command",
                           "server closed the connection unexpectedly. This probably means the "
                           "server terminated abnormally before or while processing the "
                           "request."}) {
    if (message.rfind(std::string("PostgreSQL alias ServerDB: ") + said, 0) == 0) {
      return testing::AssertionSuccess();
    }
  }
  return testing::AssertionFailure() << "message: " << message;
}

INSTANTIATE_TEST_SUITE_P(Server, ServerGoneTest, testing::Values(Kind::kPostgresql),
                         [](const testing::TestParamInfo<Kind>&) { return "PostgreSQL"; });

TEST_P(ServerGoneTest, ABatchWhoseConnectionEndsIsRefusedAndWritesNothing) {
  TTable* books = NewTable("BOOKS.DB");
  books->SetWriteDelay(std::chrono::milliseconds(60000));
  books->Open();
  for (books->First(); !books->Eof(); books->Next()) {
    books->Edit();
    books->FieldByName("Main")->SetAsString("changed");
    books->Post();
  }
  books->Append();
  books->FieldByName("ID")->SetAsInteger(9);
  books->Post();
  EndConnection();
  try {
    books->FlushBuffers();
    FAIL() << "the batch was written on a connection that had ended";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(SaysTheConnectionEnded(e.what()));
  }
  EXPECT_EQ(ServerColumn("SELECT coalesce(\"Main\", '-') FROM \"BOOKS\" ORDER BY 1"),
            (std::vector<std::string>{"-", "-", "-", "-"}));
  // A table opened from now on works on a new connection.
  TTable* again = NewTable("BOOKS.DB");
  again->Open();
  EXPECT_EQ(Column(again, "ID"), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_P(ServerGoneTest, ACopyWhoseConnectionEndsIsRefusedAndLeavesTheTableAsItWas) {
  std::unique_ptr<pdxtool::Store> store = pdxtool::OpenStore(std::string(":") + kServerAlias, true);
  pdxtool::TableShape shape;
  shape.name = "BOOKS";
  shape.fields = {Field("ID", FieldType::kLong), Field("Title", FieldType::kAlpha, 200)};
  shape.key_fields = 1;
  for (int after : {10, 40000}) {
    SCOPED_TRACE("connection ended after row " + std::to_string(after));
    try {
      store->Write(shape, [&](const pdxtool::RowSink& sink) {
        for (int k = 1; k <= 50000; ++k) {
          if (k == after) EndConnection();
          sink({Int(k), Str(std::string(150, 'x'))});
        }
      });
      FAIL() << "the copy went on after its connection ended";
    } catch (const std::exception& e) {
      EXPECT_TRUE(SaysTheConnectionEnded(e.what()));
    }
    EXPECT_EQ(ServerColumn("SELECT \"Title\" FROM \"BOOKS\" ORDER BY \"ID\""),
              (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Война"}));
    store = pdxtool::OpenStore(std::string(":") + kServerAlias, true);
  }
}

}  // namespace
}  // namespace db
