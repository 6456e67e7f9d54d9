// Secondary indexes follow each flushed change in place, and are built whole
// where in place cannot hold: a batch of many changes, an unkeyed table's
// records moving up, index files that do not agree with the table.  The
// check passes after each.  Rows follow their records to other data blocks.
#include "platform/engine/internal/index_upkeep.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/engine/check.h"
#include "platform/engine/index.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/secondary_index.h"
#include "platform/engine/repair.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "tests/engine/index_rows.h"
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

// T (ID Long, NAME A100; 39 records a 4 KiB block) with an index on NAME,
// each change made by an open of its own, as one `pdx sql` statement a
// process makes it.
class MovingRecords : public testing::Test {
 protected:
  void SetUp() override {
    Table::Create(d_.path(), "T",
                  {Field("ID", FieldType::kLong, 4), Field("NAME", FieldType::kAlpha, 100)}, 1);
    AddIndex(d_.path(), "T", IndexDef{"NAME", {"NAME"}, false, false, false, false});
  }
  // One change, written through; no index is built whole for it unless
  // the table was empty.
  void Change(const std::function<void(Table&)>& work) {
    auto t = Table::Open(d_.path(), "T", true);
    const bool was_empty = t->record_count() == 0;
    work(*t);
    t->Close();
    if (!was_empty) {
      EXPECT_EQ(t->index_builds(), 0u);
    }
  }
  void Insert(int id) {
    Change([&](Table& t) { t.Append({Value::Int(id), Value::Str("name " + std::to_string(id))}); });
  }
  void Delete(int id) {
    Change([&](Table& t) { t.Delete(t.FindByKey(Key(id), 0)); });
  }
  static std::string Key(int id) {
    std::string key(4, '\0');
    EncodeValue(Field("ID", FieldType::kLong, 4), Value::Int(id), key.data());
    return key;
  }
  uint16_t BlockOf(int id) {
    return Table::Open(d_.path(), "T", false)->FindByKey(Key(id), 0).block;
  }
  void ExpectRowsRight() {
    const std::vector<std::string> wrong = test::RowsNamingAnotherBlock(d_.path(), "T");
    EXPECT_TRUE(wrong.empty()) << test::JoinFaults(wrong);
    const std::vector<std::string> faults = CheckTable(d_.path(), "T");
    EXPECT_TRUE(faults.empty()) << test::JoinFaults(faults);
  }

  test::TempDir d_;
};

// Ids 2, 4, ..., 80 in order fill block 1 and start block 2; id 1 then
// splits block 1, its upper half (ids 40 to 78) moving to block 3.  Deleting
// ids 1 to 38 empties block 1, which takes over the records of block 3.
TEST_F(MovingRecords, RowsNameTheBlockTheirRecordMovedTo) {
  for (int id = 2; id <= 80; id += 2) Insert(id);
  ASSERT_EQ(BlockOf(78), 1);
  ASSERT_EQ(BlockOf(80), 2);
  ExpectRowsRight();
  Insert(1);
  ASSERT_EQ(BlockOf(40), 3);
  ASSERT_EQ(BlockOf(78), 3);
  ExpectRowsRight();
  for (int id = 1; id <= 38; id += id == 1 ? 1 : 2) Delete(id);
  ASSERT_EQ(BlockOf(40), 1);
  ASSERT_EQ(BlockOf(80), 2);
  ExpectRowsRight();
}

// A row that names another data block than its record's is damage: the
// check reports it (on a copy whose row was changed), and a repair builds
// the index again.
TEST_F(MovingRecords, RowNamingTheWrongBlockIsDamage) {
  for (int id = 2; id <= 80; id += 2) Insert(id);
  Insert(1);
  ExpectRowsRight();
  test::TempDir copy;
  test::CopyTree(d_.path(), copy.path());
  // The row of id 48 (in block 3) made to name block 1.
  const std::string x = copy.File("T.X02");
  std::string bytes = test::ReadBytes(x);
  int row_number = 0;
  {
    std::unique_ptr<DataFile> xf = DataFile::Open(Env::Default(), x, false);
    const int rs = xf->record_size();
    bool found = false;
    for (uint16_t b = xf->header().first_block; b != 0 && !found; b = xf->NextBlock(b)) {
      for (int s = 0; s < xf->RecordCount(b) && !found; ++s) {
        ++row_number;
        found = std::string(xf->Record(b, s) + 100, 4) == Key(48);
        if (found) PutTreeU16(bytes.data() + xf->header().BlockOffset(b) + 6 + s * rs + rs - 2, 1);
      }
    }
    ASSERT_TRUE(found);
  }
  test::WriteBytes(x, bytes);
  EXPECT_EQ(CheckTable(copy.path(), "T"),
            std::vector<std::string>{x + ": index NAME names the wrong data block in 1 row (row " +
                                     std::to_string(row_number) +
                                     " names data block 1, its record is in block 3)"});
  RepairReport r = RepairTable(copy.path(), "T", false);
  EXPECT_TRUE(r.damaged);
  EXPECT_TRUE(r.written);
  EXPECT_TRUE(CheckTable(copy.path(), "T").empty());
  EXPECT_TRUE(test::RowsNamingAnotherBlock(copy.path(), "T").empty());
  EXPECT_EQ(ListIndexes(copy.path(), "T").size(), 2u);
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
