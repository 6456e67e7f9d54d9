// A long random sequence of appends, updates and deletes (fixed seed), kept
// beside an in-memory model; the table is closed, reopened and compared with
// the model and checked every few hundred operations.
#include <gtest/gtest.h>

#include <random>

#include "platform/engine/check.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"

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

}  // namespace
}  // namespace pdx
