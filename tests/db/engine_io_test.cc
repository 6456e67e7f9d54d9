// What the layer asks of the engine's files: a detail range sought through
// its index rather than read from the whole table, and engine failures that
// reach the caller unchanged while nothing is lost.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/data_source.h"
#include "platform/db/database_error.h"
#include "platform/db/session.h"
#include "platform/db/table.h"
#include "platform/engine/index.h"
#include "platform/engine/table.h"
#include "test_env.h"
#include "tests/support/counting_env.h"
#include "tests/support/fault_env.h"

namespace db {
namespace {

using pdx::FieldType;
using test::Field;
using test::Int;
using test::Str;

class EngineIoTest : public test::Catalogue {
 protected:
  // Makes T.DB (ID key, Name; records 1 "one" and 2 "two") and opens it in
  // `t` through `faults`, its posts written once `delay` has passed.
  void OpenTwoRecords(pdx::test::FaultEnv* faults, std::chrono::milliseconds delay, TTable* t) {
    test::MakeTable(dir(), "T.DB",
                    {Field("ID", FieldType::kLong), Field("Name", FieldType::kAlpha, 10)}, 1,
                    {{Int(1), Str("one")}, {Int(2), Str("two")}});
    t->SetDatabaseName(test::kAlias);
    t->SetTableName("T.DB");
    t->SetEnv(faults);
    t->SetWriteDelay(delay);
    t->Open();
  }
};

TEST_F(EngineIoTest, DetailRangeIsSoughtThroughTheIndex) {
  constexpr int kBooks = 3000, kLinksPerBook = 20;
  std::vector<pdx::Record> books, links;
  for (int b = 1; b <= kBooks; ++b) {
    books.push_back({Int(b)});
    for (int k = 0; k < kLinksPerBook; ++k)
      links.push_back({Int(b), Int(k), Str(k % 2 ? "2" : "1")});
  }
  test::MakeTable(dir(), "books.DB", {Field("ID", FieldType::kLong)}, 1, books);
  test::MakeTable(dir(), "CR_AUTHORS.DB",
                  {Field("ID", FieldType::kLong), Field("AuthorID", FieldType::kLong),
                   Field("Type", FieldType::kAlpha, 1)},
                  0, links);
  pdx::IndexDef book;
  book.name = "BOOK";
  book.fields = {"ID"};
  pdx::AddIndex(dir(), "CR_AUTHORS.DB", book);
  const std::string data_file = dir() + "/CR_AUTHORS.DB";
  const uint64_t size = std::filesystem::file_size(data_file);

  pdx::test::CountingEnv counting;  // outlives the tables
  TTable master, detail;
  TDataSource source;
  source.SetDataSet(&master);
  master.SetDatabaseName(test::kAlias);
  master.SetTableName("books.DB");
  master.SetFilter("ID=1500");
  master.SetFiltered(true);
  detail.SetDatabaseName(test::kAlias);
  detail.SetTableName("CR_AUTHORS.DB");
  detail.SetIndexName("BOOK");
  detail.SetMasterSource(&source);
  detail.SetMasterFields("ID");
  detail.SetFilter("Type='1'");
  detail.SetFiltered(true);
  detail.SetEnv(&counting);
  master.Open();
  // Opened for writing, the table is verified first: one pass over its
  // file, before the ranges below.
  detail.Open();

  struct Move {
    const char* master_filter;
    int book;
  };
  for (const Move& m : {Move{"ID=1500", 1500}, Move{"ID=2900", 2900}, Move{"ID=17", 17}}) {
    SCOPED_TRACE(m.master_filter);
    counting.Reset();
    master.SetFilter(m.master_filter);
    EXPECT_EQ(detail.RecordCount(), kLinksPerBook / 2);
    int seen = 0;
    for (; !detail.Eof(); detail.Next()) {
      EXPECT_EQ(detail.FieldByName("ID")->AsInteger(), m.book);
      ++seen;
    }
    EXPECT_EQ(seen, kLinksPerBook / 2);
    EXPECT_LT(counting.BytesRead(data_file), size / 4) << "of " << size << " bytes";
  }
}

// Written through at each post, a failing disk refuses the post itself.
TEST_F(EngineIoTest, EngineFailuresReachTheCallerUnchanged) {
  pdx::test::FaultEnv faults;  // outlives the table
  TTable t;
  OpenTwoRecords(&faults, std::chrono::milliseconds(0), &t);
  t.Edit();
  t.FieldByName("Name")->SetAsString("uno");
  faults.FailWrite(1);
  try {
    t.Post();
    ADD_FAILURE() << "the post went through a failing disk";
  } catch (const EDatabaseError& e) {
    ASSERT_FALSE(faults.failed_paths().empty());
    EXPECT_EQ(std::string(e.what()),
              faults.failed_paths()[0] + ": write error: " + std::strerror(EIO));
  }
  // The record stays in edit mode with its change, and goes through once
  // the disk is back.
  EXPECT_EQ(t.State(), dsEdit);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "uno");
  faults.Disarm();
  t.Post();
  t.Close();
  EXPECT_EQ(test::ReadAll(dir(), "T.DB")[0][1], Str("uno"));
}

// Held back (the default), posts reach the file when the buffers are
// flushed or the table closes; a disk that fails then leaves the table open
// with every change kept, to be written once the disk is back.
TEST_F(EngineIoTest, HeldBackPostsAreWrittenAtCloseAndKeptWhenTheDiskFails) {
  pdx::test::FaultEnv faults;  // outlives the table
  TTable t;
  OpenTwoRecords(&faults, std::chrono::hours(1), &t);
  t.Edit();
  t.FieldByName("Name")->SetAsString("uno");
  t.Post();
  t.Next();
  t.Edit();
  t.FieldByName("Name")->SetAsString("dos");
  t.Post();
  EXPECT_EQ(test::ReadAll(dir(), "T.DB")[0][1], Str("one")) << "written before its time";

  faults.FailWrite(1);
  for (auto close : {true, false}) {
    SCOPED_TRACE(close ? "Close" : "FlushBuffers");
    try {
      close ? t.Close() : t.FlushBuffers();
      ADD_FAILURE() << "the changes went to a failing disk";
    } catch (const EDatabaseError& e) {
      ASSERT_FALSE(faults.failed_paths().empty());
      EXPECT_EQ(std::string(e.what()),
                faults.failed_paths()[0] + ": write error: " + std::strerror(EIO));
    }
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "dos");
  }
  faults.Disarm();
  t.Close();
  EXPECT_FALSE(t.Active());
  const std::vector<pdx::Record> rows = test::ReadAll(dir(), "T.DB");
  EXPECT_EQ(rows[0][1], Str("uno"));
  EXPECT_EQ(rows[1][1], Str("dos"));
}

// Once the oldest held-back change has waited its delay, the changes that
// follow write it within a few of them (the clock is read every few changes).
TEST_F(EngineIoTest, ADueChangeIsWrittenByTheChangesThatFollow) {
  test::MakeTable(dir(), "T.DB",
                  {Field("ID", FieldType::kLong), Field("Name", FieldType::kAlpha, 10)}, 1,
                  {{Int(1), Str("one")}, {Int(2), Str("two")}});
  TTable t;
  t.SetDatabaseName(test::kAlias);
  t.SetTableName("T.DB");
  t.SetWriteDelay(std::chrono::milliseconds(1));
  t.Open();
  t.Edit();
  t.FieldByName("Name")->SetAsString("uno");
  t.Post();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  t.Next();
  for (int k = 0; k < 16; ++k) {
    t.Edit();
    t.FieldByName("Name")->SetAsString("dos " + std::to_string(k));
    t.Post();
  }
  EXPECT_EQ(test::ReadAll(dir(), "T.DB")[0][1], Str("uno"));
  t.Close();
}

// A table ordered after another writes the other's held-back changes before
// its own, so its files never hold a change without the one it rests on; a
// failure to write the other's refuses its own write too.
TEST_F(EngineIoTest, ATableOrderedAfterAnotherWritesTheOthersChangesFirst) {
  for (const char* name : {"LINKS.DB", "BOOKS.DB"}) {
    test::MakeTable(dir(), name,
                    {Field("ID", FieldType::kLong), Field("Name", FieldType::kAlpha, 10)}, 1,
                    {{Int(1), Str("one")}});
  }
  pdx::test::FaultEnv faults;  // outlives the tables
  auto links = std::make_unique<TTable>();
  TTable books;
  for (auto [t, name] : {std::pair{links.get(), "LINKS.DB"}, std::pair{&books, "BOOKS.DB"}}) {
    t->SetDatabaseName(test::kAlias);
    t->SetTableName(name);
    t->SetWriteDelay(std::chrono::hours(1));
  }
  links->SetEnv(&faults);
  Session().SetWriteAfter(&books, links.get());
  links->Open();
  books.Open();
  auto set = [](TTable& t, const std::string& value) {
    t.Edit();
    t.FieldByName("Name")->SetAsString(value);
    t.Post();
  };
  auto on_disk = [&](const char* name) { return test::ReadAll(dir(), name)[0][1]; };

  set(*links, "marked");
  set(books, "filled");
  books.FlushBuffers();
  EXPECT_EQ(on_disk("LINKS.DB"), Str("marked"));
  EXPECT_EQ(on_disk("BOOKS.DB"), Str("filled"));

  set(*links, "marked 2");
  set(books, "filled 2");
  faults.FailWrite(1);
  EXPECT_THROW(books.FlushBuffers(), EDatabaseError);
  EXPECT_EQ(on_disk("BOOKS.DB"), Str("filled")) << "written before what it rests on";
  faults.Disarm();

  // The other table going first takes the order with it.
  links->Close();
  links.reset();
  set(books, "filled 3");
  books.Close();
  EXPECT_EQ(on_disk("LINKS.DB"), Str("marked 2"));
  EXPECT_EQ(on_disk("BOOKS.DB"), Str("filled 3"));
}

// Held-back changes are written by the program's timer once their delay is
// over (within the timer's period) though no further change comes, and all
// of them when a command ends.
TEST_F(EngineIoTest, HeldBackChangesAreWrittenWhenDueOrAllAtOnce) {
  for (const char* name : {"A.DB", "B.DB"}) {
    test::MakeTable(dir(), name,
                    {Field("ID", FieldType::kLong), Field("Name", FieldType::kAlpha, 10)}, 1,
                    {{Int(1), Str("one")}});
  }
  TTable a, b;
  for (auto [t, name] : {std::pair{&a, "A.DB"}, std::pair{&b, "B.DB"}}) {
    t->SetDatabaseName(test::kAlias);
    t->SetTableName(name);
    t->Open();
    t->Edit();
    t->FieldByName("Name")->SetAsString("uno");
    t->Post();
  }
  a.SetWriteDelay(std::chrono::hours(1));
  b.SetWriteDelay(std::chrono::minutes(1));
  WriteDueChanges(std::chrono::milliseconds(0));
  EXPECT_EQ(test::ReadAll(dir(), "B.DB")[0][1], Str("one")) << "written before its time";
  // B's delay ends within two minutes, A's does not.
  WriteDueChanges(std::chrono::minutes(2));
  EXPECT_EQ(test::ReadAll(dir(), "B.DB")[0][1], Str("uno"));
  EXPECT_EQ(test::ReadAll(dir(), "A.DB")[0][1], Str("one"));
  WriteAllChanges();
  EXPECT_EQ(test::ReadAll(dir(), "A.DB")[0][1], Str("uno"));
}

// Held-back changes belong to the session of their table: the program's
// end of a command writes those of every session, and a session going away
// leaves its open tables' changes to their own Close.
TEST_F(EngineIoTest, HeldBackChangesOfEverySessionAreWritten) {
  for (const char* name : {"A.DB", "B.DB"}) {
    test::MakeTable(dir(), name,
                    {Field("ID", FieldType::kLong), Field("Name", FieldType::kAlpha, 10)}, 1,
                    {{Int(1), Str("one")}});
  }
  auto other = std::make_unique<TSession>();
  other->SetSessionName("Other");
  TTable a, b;
  for (auto [t, name] : {std::pair{&a, "A.DB"}, std::pair{&b, "B.DB"}}) {
    t->SetDatabaseName(test::kAlias);
    t->SetSessionName("Other");
    t->SetTableName(name);
    t->SetWriteDelay(std::chrono::hours(1));
    t->Open();
    t->Edit();
    t->FieldByName("Name")->SetAsString("uno");
    t->Post();
  }
  WriteAllChanges();
  EXPECT_EQ(test::ReadAll(dir(), "A.DB")[0][1], Str("uno"));

  b.Edit();
  b.FieldByName("Name")->SetAsString("dos");
  b.Post();
  other->SetWriteAfter(&b, &a);
  other.reset();
  b.Close();
  EXPECT_EQ(test::ReadAll(dir(), "B.DB")[0][1], Str("dos"));
}

}  // namespace
}  // namespace db
