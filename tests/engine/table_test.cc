// The table writer: creating tables, appending, updating and deleting records
// of every field type, across many blocks, compared after each scenario with
// an in-memory model once the table has been closed and opened again.
#include "platform/engine/table.h"
#include "platform/engine/internal/data_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <filesystem>

#include "platform/engine/check.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/header.h"
#include "platform/engine/internal/primary_index.h"
#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"

namespace pdx {
namespace {

using test::Field;
using test::TableHolds;
using test::Text;

class TableTest : public testing::Test {
 protected:
  const std::string& dir() const { return tmp_.path(); }
  std::unique_ptr<Table> Make(const std::string& name, const std::vector<FieldDef>& fields) {
    Table::Create(dir(), name, fields, 0);
    return Table::Open(dir(), name, true);
  }
  // The id of the record at position `index` in chain order.
  static RecordId At(Table& t, size_t index) {
    RecordId id = t.First();
    for (size_t k = 0; k < index; ++k) id = t.Next(id);
    return id;
  }

  test::TempDir tmp_;
};

TEST_F(TableTest, CreateWritesAnEmptyLevel7TableInCodePage1251) {
  const std::vector<FieldDef> fields = test::AllTypeFields();
  Table::Create(dir(), "BOOKS", fields, 0);
  std::unique_ptr<Table> t = Table::Open(dir(), "BOOKS", false);
  EXPECT_EQ(t->name(), "BOOKS.DB");
  ASSERT_EQ(t->fields().size(), fields.size());
  for (size_t k = 0; k < fields.size(); ++k) {
    SCOPED_TRACE(fields[k].name);
    EXPECT_EQ(t->fields()[k].name, fields[k].name);
    EXPECT_EQ(t->fields()[k].type, fields[k].type);
    EXPECT_EQ(t->fields()[k].size, fields[k].size);
  }
  const Header& h = t->header();
  EXPECT_EQ(h.version, kVersion7);
  EXPECT_EQ(h.code_page, kCodePage1251);
  EXPECT_EQ(h.sort_order, kSortOrderCyrillic);
  EXPECT_EQ(h.sort_order_id, "ancyrr");
  EXPECT_EQ(h.file_type, static_cast<uint8_t>(FileType::kTable));
  EXPECT_EQ(h.num_records, 0u);
  EXPECT_EQ(h.total_blocks, 0);
  EXPECT_EQ(h.first_block, 0);
  EXPECT_EQ(h.auto_increment, 0u);
  EXPECT_FALSE(t->First().valid());
  EXPECT_TRUE(t->has_blob_file());
  EXPECT_EQ(test::FileSize(tmp_.File("BOOKS.MB")), 4096u);
  EXPECT_EQ(test::FileSize(tmp_.File("BOOKS.DB")), h.header_size);
  EXPECT_TRUE(CheckTable(dir(), "BOOKS").empty());
}

TEST_F(TableTest, CyrillicFieldNamesAreKept) {
  const std::string name = text::A("Название");
  Make("T", {Field(name, FieldType::kAlpha, 10)});
  std::unique_ptr<Table> t = Table::Open(dir(), "T", false);
  EXPECT_EQ(t->fields()[0].name, name);
  EXPECT_EQ(t->FieldIndex(text::A("НАЗВАНИЕ")), 0);
}

TEST_F(TableTest, EveryFieldTypeRoundTrips) {
  std::vector<Record> model;
  {
    std::unique_ptr<Table> t = Make("ALL", test::AllTypeFields());
    for (int n = 0; n < 48; ++n) {
      Record r = test::AllTypeRecord(n);
      t->Append(r);
      r[test::kAllTypesAutoInc] = Value::Int(n + 1);
      model.push_back(r);
    }
    Record nulls(17);  // every field NULL: only the AutoInc gets a value
    t->Append(nulls);
    nulls[test::kAllTypesAutoInc] = Value::Int(49);
    model.push_back(nulls);
    // Read back before closing, from the cache.
    EXPECT_TRUE(test::SameRecords(test::ReadAll(*t), model));
    t->Close();
  }
  EXPECT_TRUE(TableHolds(dir(), "ALL", model));

  // Single fields read as whole records do.
  std::unique_ptr<Table> t = Table::Open(dir(), "all.db", false);
  RecordId id = t->First();
  for (size_t n = 0; n < 8; ++n, id = t->Next(id)) {
    for (int f = 0; f < 17; ++f) {
      SCOPED_TRACE(testing::Message() << "record " << n << " field " << f);
      EXPECT_EQ(t->ReadField(id, f), model[n][f]);
    }
  }
}

TEST_F(TableTest, UpdateReplacesEveryFieldAndKeepsTheOthers) {
  std::vector<Record> model;
  {
    std::unique_ptr<Table> t = Make("ALL", test::AllTypeFields());
    for (int n = 0; n < 40; ++n) {
      Record r = test::AllTypeRecord(n);
      r[test::kAllTypesAutoInc] = Value::Int(n + 1);
      t->Append(r);
      model.push_back(r);
    }
    t->Close();
  }
  {
    std::unique_ptr<Table> t = Table::Open(dir(), "ALL", true);
    size_t n = 0;
    for (RecordId id = t->First(); id.valid(); id = t->Next(id), ++n) {
      if (n % 3 == 2) continue;  // left alone
      Record r = test::AllTypeRecord(static_cast<int>(n) + 1000 + static_cast<int>(n % 3));
      r[test::kAllTypesAutoInc] = model[n][test::kAllTypesAutoInc];
      t->Update(id, r);
      model[n] = r;
    }
    // Setting every field to NULL.
    Record nulls(17);
    nulls[test::kAllTypesAutoInc] = model[5][test::kAllTypesAutoInc];
    t->Update(At(*t, 5), nulls);
    model[5] = nulls;
    t->Close();
  }
  EXPECT_TRUE(TableHolds(dir(), "ALL", model));
}

// A table dropped without Close is still written out by its destructor.
TEST_F(TableTest, DestructorWritesWhatCloseWouldHave) {
  std::vector<Record> model;
  {
    std::unique_ptr<Table> t = Make("T", {Field("N", FieldType::kLong, 4)});
    for (int n = 1; n <= 1000; ++n) {
      t->Append({Value::Int(n)});
      model.push_back({Value::Int(n)});
    }
  }
  EXPECT_TRUE(TableHolds(dir(), "T", model));
}

class ManyRecordsTest : public TableTest {
 protected:
  static constexpr int kRecords = 20000;

  void SetUp() override {
    std::unique_ptr<Table> t =
        Make("MANY", {Field("Id", FieldType::kAutoInc, 4), Field("N", FieldType::kLong, 4),
                      Field(text::A("Имя"), FieldType::kAlpha, 30)});
    for (int n = 1; n <= kRecords; ++n) {
      Record r = {Value(), Value::Int(n * 3), Value::Str(text::A("Запись ") + std::to_string(n))};
      t->Append(r);
      r[0] = Value::Int(n);
      model_.push_back(r);
    }
    t->Close();
  }

  // Deletes `count` records from position `from` on, following the ids
  // Delete returns, and checks each against the model.
  void DeleteRun(Table& t, size_t from, size_t count) {
    RecordId id = At(t, from);
    for (size_t k = 0; k < count; ++k) {
      ASSERT_TRUE(id.valid());
      model_.erase(model_.begin() + static_cast<long>(from));
      id = t.Delete(id);
      if (from < model_.size()) {
        ASSERT_TRUE(id.valid());
        ASSERT_EQ(t.Read(id), model_[from]) << "after deleting record " << from + k;
      } else {
        ASSERT_FALSE(id.valid());
      }
    }
  }

  std::vector<Record> model_;
};

TEST_F(ManyRecordsTest, FillBlocksInChainOrder) {
  EXPECT_TRUE(TableHolds(dir(), "MANY", model_));
  std::unique_ptr<Table> t = Table::Open(dir(), "MANY", false);
  const Header& h = t->header();
  const int per_block = h.capacity();
  const int blocks = (kRecords + per_block - 1) / per_block;
  EXPECT_EQ(h.used_blocks, blocks);
  EXPECT_EQ(h.total_blocks, blocks);
  EXPECT_EQ(h.first_block, 1);
  EXPECT_EQ(h.last_block, blocks);
  EXPECT_EQ(h.auto_increment, static_cast<uint32_t>(kRecords));
  EXPECT_EQ(test::FileSize(tmp_.File("MANY.DB")),
            h.header_size + static_cast<uint64_t>(blocks) * h.block_size());
}

TEST_F(ManyRecordsTest, DeletesFromTheMiddle) {
  {
    std::unique_ptr<Table> t = Table::Open(dir(), "MANY", true);
    DeleteRun(*t, 5000, 5000);
    // Scattered single deletes.
    for (size_t at = 100; at < 9000; at += 997) DeleteRun(*t, at, 1);
    t->Close();
  }
  EXPECT_TRUE(TableHolds(dir(), "MANY", model_));
}

// Block 1 stays the first block: when it empties, the records of the next
// block move into it and that block is freed instead.
TEST_F(ManyRecordsTest, DeletesFromTheFirstBlockKeepBlockOneFirst) {
  {
    std::unique_ptr<Table> t = Table::Open(dir(), "MANY", true);
    const size_t per_block = static_cast<size_t>(t->header().capacity());
    for (size_t k = 0; k < 2 * per_block + 3; ++k) {
      DeleteRun(*t, 0, 1);
      ASSERT_EQ(t->header().first_block, 1) << "after " << k + 1 << " deletes";
      ASSERT_EQ(t->First().block, 1);
    }
    t->Close();
  }
  EXPECT_TRUE(TableHolds(dir(), "MANY", model_));
  std::unique_ptr<Table> t = Table::Open(dir(), "MANY", false);
  EXPECT_EQ(t->header().first_block, 1);
  EXPECT_NE(t->header().first_free_block, 0);
}

TEST_F(ManyRecordsTest, DeletingEverythingThenAppendingReusesTheBlocks) {
  const uint64_t size = test::FileSize(tmp_.File("MANY.DB"));
  {
    std::unique_ptr<Table> t = Table::Open(dir(), "MANY", true);
    // From the end backwards, then from the front: both ways of emptying blocks.
    DeleteRun(*t, model_.size() - 3000, 3000);
    RecordId id = t->First();
    while (id.valid()) id = t->Delete(id);
    model_.clear();
    EXPECT_EQ(t->record_count(), 0u);
    EXPECT_FALSE(t->First().valid());
    t->Close();
  }
  EXPECT_TRUE(TableHolds(dir(), "MANY", model_));
  {
    std::unique_ptr<Table> t = Table::Open(dir(), "MANY", false);
    EXPECT_EQ(t->header().used_blocks, 0);
    EXPECT_EQ(t->header().first_block, 0);
    EXPECT_EQ(t->header().last_block, 0);
  }
  {
    std::unique_ptr<Table> t = Table::Open(dir(), "MANY", true);
    for (int n = 1; n <= 5000; ++n) {
      Record r = {Value(), Value::Int(-n), Value::Str(text::A("Снова ") + std::to_string(n))};
      t->Append(r);
      r[0] = Value::Int(kRecords + n);  // the counter never goes back
      model_.push_back(r);
    }
    EXPECT_EQ(t->header().first_block, 1);
    t->Close();
  }
  EXPECT_TRUE(TableHolds(dir(), "MANY", model_));
  EXPECT_EQ(test::FileSize(tmp_.File("MANY.DB")), size) << "freed blocks were not reused";
}

TEST_F(TableTest, DeleteReturnsTheRecordThatFollowed) {
  std::unique_ptr<Table> t = Make("T", {Field("N", FieldType::kLong, 4)});
  const int per_block = t->header().capacity();
  std::vector<int> model;
  for (int n = 0; n < 3 * per_block; ++n) {
    t->Append({Value::Int(n)});
    model.push_back(n);
  }
  struct Case {
    const char* name;
    size_t position;
  };
  const Case cases[] = {
      {"inside a block", 5},
      {"last of a block", static_cast<size_t>(per_block) - 2},
      {"first of the second block", static_cast<size_t>(per_block) - 1},
      {"the last record", 0},  // position filled in below
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (c.position == 0) c.position = model.size() - 1;
    RecordId next = t->Delete(At(*t, c.position));
    model.erase(model.begin() + static_cast<long>(c.position));
    if (c.position == model.size()) {
      EXPECT_FALSE(next.valid());
    } else {
      ASSERT_TRUE(next.valid());
      EXPECT_EQ(t->Read(next)[0], Value::Int(model[c.position]));
    }
  }
}

// The counter in the header gives NULL AutoInc fields their numbers; it only
// ever goes up, explicit values raise it, and it survives reopening.
TEST_F(TableTest, AutoIncCounter) {
  const std::vector<FieldDef> fields = {Field("Id", FieldType::kAutoInc, 4),
                                        Field("Name", FieldType::kAlpha, 10)};
  Table::Create(dir(), "AUTO", fields, 0);
  struct Step {
    const char* name;
    enum { kAppend, kUpdateFirst, kDeleteLast, kReopen } op;
    Value id;          // the value given
    int64_t stored;    // what the record holds (append only)
    uint32_t counter;  // the header counter afterwards
  };
  const Step steps[] = {
      {"first NULL", Step::kAppend, Value(), 1, 1},
      {"second NULL", Step::kAppend, Value(), 2, 2},
      {"explicit higher raises", Step::kAppend, Value::Int(10), 10, 10},
      {"NULL after it", Step::kAppend, Value(), 11, 11},
      {"explicit lower keeps", Step::kAppend, Value::Int(5), 5, 11},
      {"negative keeps", Step::kAppend, Value::Int(-7), -7, 11},
      {"NULL again", Step::kAppend, Value(), 12, 12},
      {"deleting the highest keeps", Step::kDeleteLast, Value(), 0, 12},
      {"NULL after delete", Step::kAppend, Value(), 13, 13},
      {"update higher raises", Step::kUpdateFirst, Value::Int(50), 0, 50},
      {"reopen keeps", Step::kReopen, Value(), 0, 50},
      {"NULL after reopen", Step::kAppend, Value(), 51, 51},
  };
  std::unique_ptr<Table> t = Table::Open(dir(), "AUTO", true);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    switch (s.op) {
      case Step::kAppend: {
        RecordId id = t->Append({s.id, Value::Str("x")});
        EXPECT_EQ(t->Read(id)[0], Value::Int(s.stored));
        break;
      }
      case Step::kUpdateFirst: t->Update(t->First(), {s.id, Value::Str("y")}); break;
      case Step::kDeleteLast: t->Delete(At(*t, t->record_count() - 1)); break;
      case Step::kReopen:
        t->Close();
        t.reset();
        t = Table::Open(dir(), "AUTO", true);
        break;
    }
    EXPECT_EQ(t->header().auto_increment, s.counter);
  }
  t->Close();
  t.reset();
  EXPECT_TRUE(CheckTable(dir(), "AUTO").empty());
}

TEST_F(TableTest, CreateRefusesBadDefinitions) {
  const std::string path = dir() + "/T.DB";
  std::vector<FieldDef> too_many;
  for (int k = 0; k < 256; ++k)
    too_many.push_back(Field("F" + std::to_string(k), FieldType::kShort, 2));
  std::vector<FieldDef> too_wide;
  for (int k = 0; k < 129; ++k)
    too_wide.push_back(Field("F" + std::to_string(k), FieldType::kAlpha, 255));
  struct Case {
    const char* name;
    std::vector<FieldDef> fields;
    int keys;
    std::string message;
  };
  const Case cases[] = {
      {"no fields", {}, 0, path + ": a table needs at least one field"},
      {"256 fields", too_many, 0, path + ": a table has at most 255 fields"},
      {"more keys than fields",
       {Field("A", FieldType::kShort, 2)},
       2,
       path + ": bad number of key fields"},
      {"negative keys",
       {Field("A", FieldType::kShort, 2)},
       -1,
       path + ": bad number of key fields"},
      {"same name in another case",
       {Field("Name", FieldType::kAlpha, 5), Field("NAME", FieldType::kShort, 2)},
       0,
       path + ": duplicate field name NAME"},
      {"same Cyrillic name in another case",
       {Field(text::A("Имя"), FieldType::kAlpha, 5), Field(text::A("ИМЯ"), FieldType::kShort, 2)},
       0,
       path + ": duplicate field name " + text::A("ИМЯ")},
      {"empty name", {Field("", FieldType::kShort, 2)}, 0, "a field needs a name"},
      {"long name",
       {Field(std::string(26, 'n'), FieldType::kShort, 2)},
       0,
       "field " + std::string(26, 'n') + ": name longer than 25 characters"},
      {"alpha 0", {Field("A", FieldType::kAlpha, 0)}, 0, "field A: size must be 1 to 255"},
      {"alpha 256", {Field("A", FieldType::kAlpha, 256)}, 0, "field A: size must be 1 to 255"},
      {"bytes 0", {Field("Y", FieldType::kBytes, 0)}, 0, "field Y: size must be 1 to 255"},
      {"bcd 33", {Field("B", FieldType::kBcd, 33)}, 0, "field B: decimals must be 0 to 32"},
      {"memo 9", {Field("M", FieldType::kMemo, 9)}, 0, "field M: BLOB size must be 10 to 250"},
      {"graphic 251",
       {Field("G", FieldType::kGraphic, 251)},
       0,
       "field G: BLOB size must be 10 to 250"},
      {"short 4", {Field("S", FieldType::kShort, 4)}, 0, "field S: size must be 2"},
      {"long 2", {Field("I", FieldType::kLong, 2)}, 0, "field I: size must be 4"},
      {"number 4", {Field("N", FieldType::kNumber, 4)}, 0, "field N: size must be 8"},
      {"logical 2", {Field("L", FieldType::kLogical, 2)}, 0, "field L: size must be 1"},
      {"record wider than a block", too_wide, 0, path + ": record too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(test::RaisesExactly([&] { Table::Create(dir(), "T", c.fields, c.keys); },
                                    ErrorKind::kInvalid, c.message));
    EXPECT_FALSE(Env::Default()->FileExists(path)) << "a refused table left its file";
  }
}

TEST_F(TableTest, RefusedRecordsLeaveTheTableUnchanged) {
  std::unique_ptr<Table> t =
      Make("T", {Field("Notes", FieldType::kMemo, 11), Field("Count", FieldType::kShort, 2),
                 Field("Id", FieldType::kAutoInc, 4)});
  t->Append({Text("kept"), Value::Int(1), Value()});
  t->Flush();
  const uint64_t mb_size = test::FileSize(tmp_.File("T.MB"));
  const std::string big(3000, 'b'), small(100, 's');
  struct Case {
    const char* name;
    Record record;
    std::string message;
  };
  const Case cases[] = {
      {"short out of range after a big memo",
       {Text(big), Value::Int(40000), Value()},
       "field Count: value 40000 out of range"},
      {"short out of range after a small memo",
       {Text(small), Value::Int(-32768), Value()},
       "field Count: value -32768 out of range"},
      {"too few values",
       {Text(big), Value::Int(1)},
       dir() + "/T.DB: record has 2 values for 3 fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(test::RaisesExactly([&] { t->Append(c.record); }, ErrorKind::kInvalid, c.message));
    EXPECT_TRUE(test::RaisesExactly([&] { t->Update(t->First(), c.record); }, ErrorKind::kInvalid,
                                    c.message));
    EXPECT_EQ(t->record_count(), 1u);
    EXPECT_EQ(t->header().auto_increment, 1u);
  }
  t->Close();
  EXPECT_EQ(test::FileSize(tmp_.File("T.MB")), mb_size) << "refused values were stored";
  EXPECT_TRUE(TableHolds(dir(), "T", {{Text("kept"), Value::Int(1), Value::Int(1)}}));
}

TEST_F(TableTest, ReadOnlyTableRefusesChanges) {
  {
    std::unique_ptr<Table> t =
        Make("T", {Field("Notes", FieldType::kMemo, 11), Field("N", FieldType::kLong, 4)});
    t->Append({Text("a"), Value::Int(1)});
    t->Close();
  }
  const std::string db = test::ReadBytes(tmp_.File("T.DB"));
  const std::string mb = test::ReadBytes(tmp_.File("T.MB"));
  std::unique_ptr<Table> t = Table::Open(dir(), "T", false);
  const std::string message = dir() + "/T.DB: file is open for reading only";
  const Record big = {Text(std::string(5000, 'x')), Value::Int(2)};
  EXPECT_TRUE(test::RaisesExactly([&] { t->Append(big); }, ErrorKind::kInvalid, message));
  EXPECT_TRUE(
      test::RaisesExactly([&] { t->Update(t->First(), big); }, ErrorKind::kInvalid, message));
  EXPECT_TRUE(test::RaisesExactly([&] { t->Delete(t->First()); }, ErrorKind::kInvalid, message));
  t->Close();
  t.reset();
  EXPECT_EQ(test::ReadBytes(tmp_.File("T.DB")), db);
  EXPECT_EQ(test::ReadBytes(tmp_.File("T.MB")), mb);
}

TEST_F(TableTest, NamesAreFoundWithoutRegardToCase) {
  Make("BOOKS", {Field("Notes", FieldType::kMemo, 11)})->Append({Text(std::string(50, 'm'))});
  for (const char* asked : {"BOOKS", "books", "Books.db", "books.DB", "BOOKS.DB"}) {
    SCOPED_TRACE(asked);
    std::unique_ptr<Table> t = Table::Open(dir(), asked, false);
    EXPECT_EQ(t->name(), "BOOKS.DB");
    EXPECT_EQ(test::ReadAll(*t).at(0).at(0), Text(std::string(50, 'm')));
  }
}

TEST_F(TableTest, BlobFileNameFollowsTheTableName) {
  struct Case {
    const char* name;
    const char* ext;
    const char* expected;
  };
  const Case cases[] = {
      {"BOOKS.DB", "MB", "BOOKS.MB"}, {"books.db", "MB", "books.mb"},
      {"Books.Db", "MB", "Books.MB"}, {"Books", "MB", "Books.MB"},
      {"a.b.DB", "MB", "a.b.MB"},     {"books.db", "PX", "books.px"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WithExtension(c.name, c.ext), c.expected);
  }
  Make("lower.db", {Field("Notes", FieldType::kMemo, 11)})->Append({Text(std::string(50, 'm'))});
  EXPECT_TRUE(Env::Default()->FileExists(tmp_.File("lower.mb")));
  EXPECT_TRUE(TableHolds(dir(), "LOWER", {{Text(std::string(50, 'm'))}}));
}

// The block cache may be far smaller than the table: reading and changing a
// table through a cache of a block or two must give the same results.
TEST_F(TableTest, WorksThroughATinyBlockCache) {
  std::vector<Record> model;
  {
    std::unique_ptr<Table> t =
        Make("T", {Field("N", FieldType::kLong, 4), Field("Name", FieldType::kAlpha, 100)});
    for (int n = 0; n < 2000; ++n) {
      Record r = {Value::Int(n), Value::Str("name " + std::to_string(n))};
      t->Append(r);
      model.push_back(r);
    }
    t->Close();
  }
  for (size_t limit : {size_t{0}, size_t{2048}, size_t{3 * 2048}}) {
    SCOPED_TRACE(limit);
    std::unique_ptr<Table> t = Table::Open(dir(), "T", true);
    t->data_file().SetCacheLimit(limit);
    ASSERT_TRUE(test::SameRecords(test::ReadAll(*t), model));
    for (size_t at = 7; at < model.size(); at += 50) {
      t->Delete(At(*t, at));
      model.erase(model.begin() + static_cast<long>(at));
    }
    for (int n = 0; n < 100; ++n) {
      Record r = {Value::Int(-n), Value::Str("more " + std::to_string(n))};
      t->Append(r);
      model.push_back(r);
    }
    ASSERT_TRUE(test::SameRecords(test::ReadAll(*t), model));
    t->Close();
    t.reset();
    EXPECT_TRUE(TableHolds(dir(), "T", model));
  }
}

// The cache keeps to its limit while a long run of appends fills it (their
// blocks reach the file before the table closes), and while a walk reads the
// table; lookups at random may keep more, so that a second round of the same
// lookups reads nothing from the file.
TEST_F(TableTest, BlockCacheKeepsToItsLimitExceptForLookups) {
  Table::Create(dir(), "K",
                {Field("N", FieldType::kLong, 4), Field("Name", FieldType::kAlpha, 200)}, 1);
  const int kRecords = 3000;
  {
    std::unique_ptr<Table> t = Table::Open(dir(), "K", true);
    DataFile& df = t->data_file();
    const size_t limit = 4 * static_cast<size_t>(df.header().block_size());
    df.SetCacheLimit(limit);
    for (int n = 0; n < kRecords; ++n) {
      t->Append({Value::Int(n), Value::Str("name " + std::to_string(n))});
      ASSERT_LE(df.cached_bytes(), limit + static_cast<size_t>(df.header().block_size())) << n;
    }
    EXPECT_GT(std::filesystem::file_size(tmp_.File("K.DB")), kRecords * 200 / 2)
        << "blocks held back";
    t->Close();
  }
  std::unique_ptr<Table> t = Table::Open(dir(), "K", false);
  DataFile& df = t->data_file();
  const size_t bs = static_cast<size_t>(df.header().block_size());
  df.SetCacheLimit(2 * bs);
  for (RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    ASSERT_LE(df.cached_bytes(), 2 * bs + 32 * bs);  // one read-ahead beyond the limit at most
  }
  // Lookups in a scattered order, twice over.
  auto lookups = [&] {
    for (int k = 0; k < kRecords; ++k) {
      int n = (k * 7919) % kRecords;
      std::string key(4, '\0');
      EncodeValue(t->fields()[0], Value::Int(n), key.data());
      RecordId id = t->Seek(key);
      ASSERT_TRUE(id.valid());
      ASSERT_EQ(t->Read(id)[0].i, n);
    }
  };
  lookups();
  const size_t after_first = df.cached_bytes();
  EXPECT_GT(after_first, 2 * bs);
  lookups();
  EXPECT_EQ(df.cached_bytes(), after_first) << "the second round missed";
}

// A keyed table filled in scattered key order has its chain in an order of
// its own, not the file's.  A pass over the whole file sees each block as a
// read of that block does, a block changed but not yet written included, and
// the table found from such a pass (when first looked into) finds every key.
TEST_F(TableTest, APassOverTheFileSeesWhatReadsSee) {
  Table::Create(dir(), "S",
                {Field("N", FieldType::kLong, 4), Field("Name", FieldType::kAlpha, 200)}, 1);
  const int kRecords = 3000;
  {
    std::unique_ptr<Table> t = Table::Open(dir(), "S", true);
    for (int k = 0; k < kRecords; ++k) {
      t->Append({Value::Int((k * 7919) % kRecords), Value::Str("s")});
    }
    t->Close();
  }
  auto key = [](int n) {
    std::string k(4, '\0');
    EncodeValue(FieldDef{"N", FieldType::kLong, 4}, Value::Int(n), k.data());
    return k;
  };
  std::unique_ptr<Table> t = Table::Open(dir(), "S", true);
  RecordId changed = t->Seek(key(1234));
  ASSERT_TRUE(changed.valid());
  t->Update(changed, {Value::Int(1234), Value::Str("changed, not yet written")});
  DataFile& df = t->data_file();
  const int rs = df.record_size();
  uint16_t expected = 1;
  df.ScanBlocks([&](uint16_t b, const char* image) {
    ASSERT_EQ(b, expected++);
    EXPECT_EQ(GetU16(image), df.NextBlock(b)) << b;
    EXPECT_EQ(GetU16(image + 2), df.PrevBlock(b)) << b;
    const int count = df.RecordCountIn(b, image);
    ASSERT_EQ(count, df.RecordCount(b)) << b;
    EXPECT_EQ(std::string(image + kBlockHeaderSize, static_cast<size_t>(count * rs)),
              std::string(df.Record(b, 0), static_cast<size_t>(count * rs)))
        << b;
  });
  EXPECT_EQ(expected, df.header().total_blocks + 1);
  for (int n = 0; n < kRecords; ++n) {
    RecordId id = t->Seek(key(n));
    ASSERT_TRUE(id.valid()) << n;
    ASSERT_EQ(t->Read(id)[0].i, n);
  }
  t->Close();
  t = Table::Open(dir(), "S", false);
  for (int n = 0; n < kRecords; n += 7) {
    RecordId id = t->Seek(key(n));
    ASSERT_TRUE(id.valid()) << n;
    ASSERT_EQ(t->Read(id)[0].i, n);
  }
  EXPECT_EQ(t->Read(t->Seek(key(1234)))[1].s, "changed, not yet written");
}

// A miss reads ahead only while the file is being walked: after lookups at
// random, a miss on the block after the one just read (an index block split
// in two reads its neighbour) reads that block alone, however often that
// happens; a walk along the file reads ahead again after a few blocks.
TEST_F(TableTest, ReadsAheadOnlyWhileWalking) {
  Table::Create(dir(), "W",
                {Field("N", FieldType::kLong, 4), Field("Name", FieldType::kAlpha, 200)}, 1);
  {
    std::unique_ptr<Table> t = Table::Open(dir(), "W", true);
    for (int n = 0; n < 40000; ++n) t->Append({Value::Int(n), Value::Str("w")});
    t->Close();
  }
  std::unique_ptr<Table> t = Table::Open(dir(), "W", false);
  DataFile& df = t->data_file();
  const size_t bs = static_cast<size_t>(df.header().block_size());
  const uint16_t blocks = df.header().total_blocks;
  ASSERT_GT(blocks, 400);
  for (int k = 0; k < 100; ++k)
    df.RecordCount(static_cast<uint16_t>(blocks / 2 + (k * 37) % (blocks / 2)));
  // Lookups each followed by its block's neighbour, as splits read them.
  for (int k = 0; k < 30; ++k) {
    const uint16_t b = static_cast<uint16_t>(blocks / 4 + (k * 7) % (blocks / 4 - 2));
    df.RecordCount(b);
    size_t before = df.cached_bytes();
    df.RecordCount(b + 1);
    EXPECT_LE(df.cached_bytes(), before + bs) << "the next block alone, pair " << k;
  }
  size_t before = df.cached_bytes();
  for (uint16_t n = 1; n <= 60; ++n) df.RecordCount(n);
  EXPECT_GT(df.cached_bytes(), before + 60 * bs) << "read ahead along the walk";
}

// Single changes written through change the .PX in place, row by row: a
// block split in two gets a row beside the old one's (an index block split
// in its turn when full), a block that leaves the chain loses its row (the
// first block, which stays first, takes over the records and the row of the
// one after it), a block's first key and its count change in its row and
// the rows above.  The check (which reads every level of the tree) passes
// throughout, also after the table is opened again.
TEST(PrimaryIndexInPlaceTest, SingleChangesKeepTheTreeInStepWithTheBlocks) {
  test::TempDir d;
  const std::vector<FieldDef> fields = {Field("Id", FieldType::kLong, 4),
                                        Field("Text", FieldType::kAlpha, 120)};
  Table::Create(d.path(), "T", fields, 1);
  auto rec = [](int id) {
    return Record{Value::Int(id), Value::Str("record " + std::to_string(id))};
  };
  {
    std::unique_ptr<Table> t = Table::Open(d.path(), "T", true);
    for (int n = 0; n < 6000; ++n) t->Append(rec(n * 2));
    t->Close();
  }
  const std::string px = d.File("T.PX");
  const int levels_before = static_cast<uint8_t>(test::ReadBytes(px)[0x20]);
  std::unique_ptr<Table> t = Table::Open(d.path(), "T", true);
  auto find = [&](int id) {
    std::string key(4, '\0');
    EncodeValue(fields[0], Value::Int(id), key.data());
    return t->FindByKey(key, 0);
  };
  int ops = 0;
  // The check wants the table to itself: it is closed for it, and opened
  // again, the tree going on from what the file holds.
  auto checked = [&](const char* phase) {
    SCOPED_TRACE(std::string(phase) + ", change " + std::to_string(ops));
    if (t != nullptr) t->Close();
    t.reset();
    std::vector<std::string> faults = CheckTable(d.path(), "T");
    ASSERT_TRUE(faults.empty()) << test::JoinFaults(faults);
    t = Table::Open(d.path(), "T", true);
  };
  auto change = [&](const std::function<void()>& f, const char* phase) {
    f();
    t->Flush();
    if (++ops % 97 == 0) checked(phase);
  };
  const uint64_t px_size = test::ReadBytes(px).size();
  // Odd keys among the first ones: the first blocks split again and again,
  // and so does the index block that lists them.
  for (int k = 0; k < 2500; ++k) change([&] { t->Append(rec(2 * k + 1)); }, "splits");
  checked("splits");
  EXPECT_GT(test::ReadBytes(px).size(), px_size) << "the index grew by blocks of its own";
  // A run of keys further on: their blocks leave the chain.
  for (int id = 8000; id < 9000; id += 2) change([&] { t->Delete(find(id)); }, "blocks freed");
  checked("blocks freed");
  // The first records go: first keys change, and the first block, emptied,
  // takes over the records of the block after it.
  for (int id = 0; id < 400; ++id) change([&] { t->Delete(find(id)); }, "first block");
  checked("first block");
  change([&] { t->Append(rec(-7)); }, "a key below all");
  checked("a key below all");
  for (int k = 0; k < 300; ++k) change([&] { t->Append(rec(9001 + 2 * k)); }, "more");
  for (int id = 1000; id < 1400; id += 2) change([&] { t->Delete(find(id)); }, "more");
  checked("more");
  t->Close();
  // The root, full, went into two blocks beneath it.
  EXPECT_EQ(static_cast<uint8_t>(test::ReadBytes(px)[0x20]), levels_before + 1) << "index levels";
}

// A table opened for a few lookups finds its records by going down the
// .PX: the answers must be those of the blocks whatever state the .PX is
// in (a .PX from before later changes, none, a damaged one).
TEST_F(TableTest, KeyLookupsOnAFreshOpenHoldWhateverThePxSays) {
  namespace fs = std::filesystem;
  const test::TempDir& d = tmp_;
  Table::Create(d.path(), "T",
                {Field("ID", FieldType::kLong, 4), Field("Num", FieldType::kLong, 4)}, 1);
  {
    auto t = Table::Open(d.path(), "T", true);
    for (int64_t id = 2; id <= 6000; id += 2) t->Append({Value::Int(id), Value::Int(id)});
    t->Close();
  }
  const std::string px = d.path() + "/T.PX";
  const std::string old_px = d.path() + "/old.PX";
  fs::copy_file(px, old_px);
  {
    // Records put between others and removed: blocks split, move and go.
    auto t = Table::Open(d.path(), "T", true);
    for (int64_t id = 1; id < 6000; id += 14) t->Append({Value::Int(id), Value::Int(id)});
    for (int64_t id = 2000; id < 3200; id += 2) t->Delete(t->SeekKey({Value::Int(id)}));
    t->Close();
  }
  std::vector<int64_t> keys;
  for (const Record& r : test::ReadAll(d.path(), "T")) keys.push_back(r[0].i);
  ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  const std::string kept = test::ReadBytes(px);
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"kept", [] {}},
      {"from before the changes",
       [&] { fs::copy_file(old_px, px, fs::copy_options::overwrite_existing); }},
      {"missing", [&] { fs::remove(px); }},
      {"damaged",
       [&] {
         std::string bytes = kept;
         for (size_t k = 0x800; k < bytes.size(); k += 7) bytes[k] = static_cast<char>(k * 31);
         test::WriteBytes(px, bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteBytes(px, kept);
    c.prepare();
    for (int64_t probe = -1; probe <= 6003; probe += 37) {
      auto t = Table::Open(d.path(), "T", false);
      const RecordId id = t->SeekKey({Value::Int(probe)});
      const auto want = std::lower_bound(keys.begin(), keys.end(), probe);
      ASSERT_EQ(id.valid(), want != keys.end()) << probe;
      if (id.valid()) {
        ASSERT_EQ(t->ReadField(id, 0).i, *want) << probe;
      }
    }
  }
}

}  // namespace
}  // namespace pdx
