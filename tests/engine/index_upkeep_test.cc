// Secondary indexes follow each flushed change in place, and are built whole
// where in place cannot hold: a batch of many changes, an unkeyed table's
// records moving up, index files that do not agree with the table.  The
// check passes after each.
#include "platform/engine/internal/index_upkeep.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/engine/check.h"
#include "platform/engine/index.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"

namespace pdx {
namespace {

using test::Field;

Record Book(int64_t id, const std::string& title) {
  return {Value::Int(id), Value::Str(title), Value::Int(id % 7)};
}

// A table of `records` books with two indexes: ByTitle (case-insensitive)
// and ByGroup (Group, Title).  Keyed on Id, or not keyed.
void MakeBooks(const std::string& dir, bool keyed, int records) {
  Table::Create(dir, "B",
                {Field("Id", FieldType::kLong, 4), Field("Title", FieldType::kAlpha, 40),
                 Field("Group", FieldType::kShort, 2)},
                keyed ? 1 : 0);
  {
    auto t = Table::Open(dir, "B", true);
    for (int i = 1; i <= records; ++i) t->Append(Book(i * 2, "Title " + std::to_string(i % 97)));
    t->Close();
  }
  AddIndex(dir, "B", IndexDef{"ByTitle", {"Title"}, false, false, true, false});
  AddIndex(dir, "B", IndexDef{"ByGroup", {"Group", "Title"}, false, false, false, false});
}

void ExpectChecked(const std::string& dir) {
  std::vector<std::string> faults = CheckTable(dir, "B");
  EXPECT_TRUE(faults.empty()) << test::JoinFaults(faults);
}

TEST(IndexUpkeepTest, EachFlushChangesOrBuildsTheIndexesAsItMust) {
  struct Case {
    const char* what;
    bool keyed;
    std::function<void(Table&)> work;  // one batch
    uint64_t builds;                   // indexes built whole by its flush
  };
  const Case cases[] = {
      {"keyed insert", true, [](Table& t) { t.Append(Book(1, "new")); }, 0},
      {"keyed delete", true, [](Table& t) { t.Delete(t.Next(t.First())); }, 0},
      {"keyed update of an indexed field", true,
       [](Table& t) { t.Update(t.First(), Book(2, "другое")); }, 0},
      {"keyed update of the key: the record moves", true,
       [](Table& t) { t.Update(t.First(), Book(100001, "Title 1")); }, 0},
      {"keyed update of a field one index holds", true,
       [](Table& t) {
         Record r = t.Read(t.First());
         r[2] = Value::Int(6);
         t.Update(t.First(), r);
       },
       0},
      {"unkeyed append", false, [](Table& t) { t.Append(Book(1, "new")); }, 0},
      {"unkeyed delete: the records after it move up", false, [](Table& t) { t.Delete(t.First()); },
       2},
      {"unkeyed update of an indexed field", false,
       [](Table& t) { t.Update(t.First(), Book(2, "другое")); }, 2},
      {"a batch of many changes: a build costs less", true,
       [](Table& t) {
         for (int i = 0; i < 1000; ++i) t.Append(Book(2 * i + 1, "many " + std::to_string(i)));
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d;
    MakeBooks(d.path(), c.keyed, 500);
    auto t = Table::Open(d.path(), "B", true);
    c.work(*t);
    t->Flush();
    EXPECT_EQ(t->index_builds(), c.builds);
    ExpectChecked(d.path());
    // A second change in the same open, on files already open for it.
    t->Append(Book(999999, "again"));
    t->Flush();
    EXPECT_EQ(t->index_builds(), c.builds);
    t->Close();
    ExpectChecked(d.path());
  }
}

// A cursor open on an index sees each flushed change.
TEST(IndexUpkeepTest, CursorSeesTheChangedRows) {
  test::TempDir d;
  MakeBooks(d.path(), true, 300);
  auto t = Table::Open(d.path(), "B", true);
  std::unique_ptr<IndexCursor> c = t->OpenIndex("ByTitle");
  t->Append(Book(1, "AAA first"));
  t->Flush();
  c->First();
  ASSERT_TRUE(c->Valid());
  EXPECT_EQ(t->Read(c->record())[1].s, "AAA first");
  t->Delete(c->record());
  t->Flush();
  c->First();
  EXPECT_EQ(t->Read(c->record())[1].s, "Title 0");
  EXPECT_EQ(t->index_builds(), 0u);
}

// A unique index refuses, at the flush, a value it holds; the batch is
// undone when the table is dropped, and the files pass the check.
TEST(IndexUpkeepTest, UniqueIndexRefusesAValueItHolds) {
  test::TempDir d;
  MakeBooks(d.path(), true, 200);
  AddIndex(d.path(), "B", IndexDef{"OnceTitle", {"Title", "Group"}, false, true, false, false});
  {
    // "Title 5" of group 3 is there (id 10); "title 5" differs for this
    // case-sensitive index.
    auto t = Table::Open(d.path(), "B", true);
    t->Append({Value::Int(71), Value::Str("title 5"), Value::Int(3)});
    t->Flush();
    EXPECT_EQ(t->index_builds(), 0u);
    t->Close();
  }
  ExpectChecked(d.path());
  const uint32_t before = Table::Open(d.path(), "B", false)->record_count();
  {
    auto t = Table::Open(d.path(), "B", true);
    t->Append({Value::Int(73), Value::Str("Title 5"), Value::Int(3)});
    EXPECT_TRUE(test::RaisesError([&] { t->Flush(); }, ErrorKind::kKeyViolation,
                                  {"index OnceTitle is unique"}));
  }
  EXPECT_EQ(Table::Open(d.path(), "B", false)->record_count(), before);
  ExpectChecked(d.path());
}

// Index files older than their table (here: copies from before a batch put
// back after it) are found out of date at the next flush and built whole.
TEST(IndexUpkeepTest, IndexFoundOutOfDateIsBuiltWhole) {
  test::TempDir d;
  MakeBooks(d.path(), true, 400);
  std::vector<IndexDef> defs = ListIndexes(d.path(), "B");
  Env* env = Env::Default();
  std::vector<std::string> names;
  for (const std::string& e : env->ListDir(d.path())) {
    if (e.size() > 2 && (e[2] == 'X' || e[2] == 'Y')) names.push_back(e);
  }
  ASSERT_EQ(names.size(), 4u);
  auto copy = [&](const std::string& from, const std::string& to) {
    std::unique_ptr<File> in = env->Open(JoinPath(d.path(), from), OpenMode::kRead);
    std::string bytes(in->Size(), '\0');
    in->Read(0, bytes.size(), bytes.data());
    std::unique_ptr<File> out = env->Open(JoinPath(d.path(), to), OpenMode::kCreate);
    out->Write(0, bytes);
  };
  for (const std::string& n : names) copy(n, n + ".old");
  {
    auto t = Table::Open(d.path(), "B", true);
    t->Delete(t->First());
    t->Close();
  }
  for (const std::string& n : names) copy(n + ".old", n);
  for (const std::string& n : names) env->Remove(JoinPath(d.path(), n + ".old"));
  auto t = Table::Open(d.path(), "B", true);
  t->Append(Book(1, "new"));
  t->Flush();
  EXPECT_EQ(t->index_builds(), 2u);
  t->Close();
  ExpectChecked(d.path());
}

}  // namespace
}  // namespace pdx
