// A long random sequence of appends, updates and deletes (fixed seed), kept
// beside an in-memory model; the table is closed, reopened and compared with
// the model and checked every few hundred operations.  A keyed table with
// secondary indexes goes through such a sequence with every change written
// through on its own, the check passing after each.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "platform/engine/check.h"
#include "platform/engine/index.h"
#include "platform/engine/internal/header.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "tests/engine/index_rows.h"
#include "tests/support/engine_util.h"
#include "tests/support/power_cut_env.h"

namespace pdx {
namespace {

using test::Field;

class RandomOps {
 public:
  explicit RandomOps(uint32_t seed) : rng_(seed) {}

  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // A record with each field NULL now and then; memo sizes span the leader,
  // sub-allocated and own-block storage.
  Record Make() {
    static const int kMemoSizes[] = {0, 8, 30, 400, 2048, 2049, 6000};
    Record r(5);
    r[0] = Value();  // AutoInc: the table numbers it
    if (Uniform(0, 9)) r[1] = Value::Int(Uniform(-2000000000, 2000000000));
    if (Uniform(0, 9)) {
      std::string s = text::A("Том ") + std::to_string(Uniform(0, 1 << 30));
      r[2] = Value::Str(s.substr(0, 24));
    }
    if (Uniform(0, 4)) r[3] = Value::Double(Uniform(-100000, 100000) / 8.0);
    int memo = kMemoSizes[Uniform(0, 6)];
    if (memo > 0) {
      std::string s(static_cast<size_t>(memo), '\0');
      for (char& c : s) c = static_cast<char>(Uniform(1, 255));
      r[4] = Value::Str(s);
    }
    return r;
  }

 private:
  std::mt19937 rng_;
};

TEST(RandomOpsTest, TableFollowsTheModel) {
  test::TempDir tmp;
  const std::vector<FieldDef> fields = {
      Field("Id", FieldType::kAutoInc, 4), Field("N", FieldType::kLong, 4),
      Field("Name", FieldType::kAlpha, 24), Field("X", FieldType::kNumber, 8),
      Field("Notes", FieldType::kMemo, 20)};
  Table::Create(tmp.path(), "RND", fields, 0);
  RandomOps rnd(20240601);
  std::vector<Record> model;
  int64_t counter = 0;
  std::unique_ptr<Table> t = Table::Open(tmp.path(), "RND", true);
  auto id_at = [&](size_t index) {
    RecordId id = t->First();
    for (size_t k = 0; k < index; ++k) id = t->Next(id);
    return id;
  };
  const int kOps = 4000;
  for (int op = 1; op <= kOps; ++op) {
    // Appends outweigh deletes early on, so that the table grows to many
    // blocks, and the other way round later, so that it shrinks again.
    int dice = rnd.Uniform(0, 99);
    int append_share = op < kOps / 2 ? 55 : 30;
    if (model.empty() || dice < append_share) {
      Record r = rnd.Make();
      if (rnd.Uniform(0, 9) == 0) r[0] = Value::Int(rnd.Uniform(1, 100000));
      RecordId id = t->Append(r);
      if (r[0].null) r[0] = Value::Int(counter + 1);
      counter = std::max(counter, r[0].i);
      model.push_back(r);
      ASSERT_EQ(t->Read(id), model.back()) << "op " << op;
    } else if (dice < append_share + 25) {
      size_t at = static_cast<size_t>(rnd.Uniform(0, static_cast<int>(model.size()) - 1));
      Record r = rnd.Make();
      r[0] = model[at][0];
      t->Update(id_at(at), r);
      model[at] = r;
    } else {
      size_t at = static_cast<size_t>(rnd.Uniform(0, static_cast<int>(model.size()) - 1));
      RecordId next = t->Delete(id_at(at));
      model.erase(model.begin() + static_cast<long>(at));
      if (at < model.size()) {
        ASSERT_TRUE(next.valid()) << "op " << op;
        ASSERT_EQ(t->Read(next), model[at]) << "op " << op;
      } else {
        ASSERT_FALSE(next.valid()) << "op " << op;
      }
    }
    ASSERT_EQ(t->record_count(), model.size()) << "op " << op;
    if (op % 500 == 0) {
      SCOPED_TRACE(testing::Message() << "after op " << op << ", " << model.size() << " records");
      t->Close();
      t.reset();
      ASSERT_TRUE(test::TableHolds(tmp.path(), "RND", model));
      t = Table::Open(tmp.path(), "RND", true);
      ASSERT_EQ(t->header().auto_increment, static_cast<uint32_t>(counter));
    }
  }
}

// Keyed, with indexes of every kind: plain, case-insensitive, descending,
// and one so wide (three Alpha fields) that its blocks hold three rows, so
// that the rows and the tree above them split and empty all the time.  Each
// change is flushed on its own, the index files changed in place; the check
// runs after every change, the writer keeping the table open (closed and
// opened again now and then).  The index rows are read back after every
// change, each row's data block held against its record's: records move
// between blocks when a block splits (an insert into a full block) and
// when the first block, emptied, takes over the records of the block after
// it.  The disk is one in memory: a flush syncs several files, and a real
// disk would make the run take minutes.
TEST(RandomOpsTest, KeyedTableWithIndexesWrittenThroughOneByOne) {
  test::PowerCutEnv disk;
  const std::string dir = "/disk";
  disk.AddDirectory(dir);
  const std::vector<FieldDef> fields = {
      Field("Id", FieldType::kLong, 4),     Field("N", FieldType::kShort, 2),
      Field("Name", FieldType::kAlpha, 24), Field("W1", FieldType::kAlpha, 255),
      Field("W2", FieldType::kAlpha, 255),  Field("Notes", FieldType::kMemo, 12)};
  Table::Create(dir, "KRND", fields, 1, &disk);
  AddIndex(dir, "KRND", IndexDef{"Name", {"Name"}, false, false, false, false}, &disk);
  AddIndex(dir, "KRND", IndexDef{"NameCI", {"Name"}, false, false, true, false}, &disk);
  AddIndex(dir, "KRND", IndexDef{"NDown", {"N", "Name"}, false, false, false, true}, &disk);
  AddIndex(dir, "KRND", IndexDef{"Wide", {"W1", "W2", "Name"}, false, false, true, false}, &disk);
  RandomOps rnd(20261216);
  std::map<int64_t, Record> model;
  auto make = [&](int64_t id) {
    Record r(6);
    r[0] = Value::Int(id);
    if (rnd.Uniform(0, 9)) r[1] = Value::Int(rnd.Uniform(-30, 30));
    if (rnd.Uniform(0, 9)) {
      // Few distinct names, in both cases: long runs of equal index values.
      static const char* kNames[] = {"Том", "том", "ТОМ", "Ёлка", "ёлка", "Abc", "abd"};
      r[2] = Value::Str(text::A(kNames[rnd.Uniform(0, 6)]) + std::to_string(rnd.Uniform(0, 9)));
    }
    std::string w(static_cast<size_t>(rnd.Uniform(0, 255)), 'w');
    if (!w.empty()) r[3] = Value::Str(w);
    if (rnd.Uniform(0, 1)) r[4] = Value::Str(std::to_string(rnd.Uniform(0, 99)));
    if (rnd.Uniform(0, 3) == 0)
      r[5] = Value::Str(std::string(static_cast<size_t>(rnd.Uniform(1, 3000)), 'm'));
    return r;
  };
  auto any_id = [&]() {
    auto it = model.begin();
    std::advance(it, rnd.Uniform(0, static_cast<int>(model.size()) - 1));
    return it->first;
  };
  auto check = [&](int op) {
    std::vector<std::string> faults = CheckTable(dir, "KRND", &disk);
    ASSERT_TRUE(faults.empty()) << "op " << op << ": " << test::JoinFaults(faults);
  };
  std::unique_ptr<Table> t = Table::Open(dir, "KRND", true, &disk);
  // Where each record lies, to count the changes that moved records other
  // than their own: splits, and take-overs by the first block.
  auto blocks = [&]() {
    std::map<int64_t, uint16_t> out;
    for (RecordId id = t->First(); id.valid(); id = t->Next(id)) {
      out[t->ReadField(id, 0).i] = id.block;
    }
    return out;
  };
  int splits = 0, take_overs = 0;
  auto count_moves = [&](const std::map<int64_t, uint16_t>& before) {
    bool split = false, take_over = false;
    for (const auto& [id, block] : blocks()) {
      auto it = before.find(id);
      if (it == before.end() || it->second == block) continue;
      (block == t->header().first_block ? take_over : split) = true;
    }
    splits += split;
    take_overs += take_over;
  };
  auto find = [&](int64_t id) {
    std::unique_ptr<IndexCursor> c = t->OpenIndex("");
    c->Seek({Value::Int(id)});
    EXPECT_TRUE(c->Valid() && c->ComparePrefix({Value::Int(id)}) == 0) << id;
    return c->record();
  };
  const int kOps = 1500;
  for (int op = 1; op <= kOps; ++op) {
    const std::map<int64_t, uint16_t> before = blocks();
    int dice = rnd.Uniform(0, 99);
    int append_share = op < kOps * 2 / 3 ? 60 : 25;
    if (model.empty() || dice < append_share) {
      int64_t id = rnd.Uniform(1, 1000000);
      if (model.count(id)) continue;
      Record r = make(id);
      t->Append(r);
      model[id] = r;
    } else if (dice < append_share + 30) {
      int64_t id = any_id();
      // Now and then the key changes too: the record moves.
      int64_t to = rnd.Uniform(0, 4) == 0 ? rnd.Uniform(1, 1000000) : id;
      if (to != id && model.count(to)) continue;
      Record r = rnd.Uniform(0, 2) == 0 ? model[id] : make(to);
      r[0] = Value::Int(to);
      if (rnd.Uniform(0, 2) == 0) r[1] = Value::Int(rnd.Uniform(-30, 30));
      t->Update(find(id), r);
      model.erase(id);
      model[to] = r;
    } else {
      // Every other delete takes the lowest key, so that the first block
      // empties now and then and takes over the records of the block after it.
      int64_t id = rnd.Uniform(0, 1) == 0 ? model.begin()->first : any_id();
      t->Delete(find(id));
      model.erase(id);
    }
    const uint64_t builds = t->index_builds();
    t->Flush();
    ASSERT_EQ(t->record_count(), model.size()) << "op " << op;
    // Only an index left with no rows, or given its first, is built whole.
    if (model.size() > 1) {
      ASSERT_EQ(t->index_builds(), builds) << "op " << op;
    }
    check(op);
    count_moves(before);
    const std::vector<std::string> wrong = test::RowsNamingAnotherBlock(dir, "KRND", &disk);
    ASSERT_TRUE(wrong.empty()) << "op " << op << ": " << test::JoinFaults(wrong);
    if (op % 50 == 0) {
      t->Close();
      t.reset();
      t = Table::Open(dir, "KRND", true, &disk);
    }
  }
  EXPECT_GE(splits, 20);
  EXPECT_GE(take_overs, 3);
  t->Close();
  t.reset();
  check(kOps);
  std::vector<Record> want;
  for (const auto& [id, r] : model) want.push_back(r);
  EXPECT_TRUE(test::SameRecords(test::ReadAll(*Table::Open(dir, "KRND", false, &disk)), want));
}

}  // namespace
}  // namespace pdx
