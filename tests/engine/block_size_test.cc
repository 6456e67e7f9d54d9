// Block sizes chosen for what a file holds: a file that would run out of
// block numbers in small blocks is written in larger ones and reads back
// whole; one that cannot fit even in the level's largest blocks is refused
// before anything is written.  The block limit is lowered here so that a
// few hundred records stand in for millions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/engine/check.h"
#include "platform/engine/index.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/header.h"
#include "platform/engine/sql/sql_executor.h"
#include "platform/engine/table.h"
#include "tests/support/engine_util.h"

namespace pdx {
namespace {

using test::Field;

// Lowers the block limit for one test.
class LowBlockLimit {
 public:
  explicit LowBlockLimit(uint32_t blocks) { SetBlockLimit(blocks); }
  ~LowBlockLimit() { SetBlockLimit(kMaxBlocks); }
};

TEST(BlockSizeTest, ChosenFromRecordSizeRecordsAndLevel) {
  constexpr uint8_t kLevel5 = 0x0B;
  struct Case {
    int record_size;
    uint64_t records;
    uint8_t version;
    int code;
  };
  const Case cases[] = {
      {10, 0, kVersion7, 2},          // small records, a table that starts empty
      {166, 0, kVersion7, 16},        // 30 such records need 16 KiB
      {106, 0, kVersion7, 4},         // a title index row: 38 per 4 KiB block
      {106, 1000000, kVersion7, 4},   // 38 x 65535 rows hold twice a million
      {106, 1300000, kVersion7, 16},  // ... but not twice 1.3 million
      {106, 4000000, kVersion7, 16},  // the largest a level-7 file has
      {10, 7000000, kVersion7, 4},    // 204 per 2 KiB block: 13.4 million, not 14
      {106, 4000000, kLevel5, 4},     // below level 7 blocks stay at 4 KiB at most
      {600, 0, kVersion7, 16},        // 3 per 2 KiB block: the level's largest
      {600, 0, kLevel5, 4},
      {5000, 0, kLevel5, 16},  // larger than the level's blocks: one per block
      {20000, 0, kVersion7, 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseBlockCode(c.record_size, c.records, c.version), c.code)
        << c.record_size << " bytes, " << c.records << " records, version " << int(c.version);
  }
}

TEST(BlockSizeTest, RoomOfTheLargestBlocksIsTheLimit) {
  EXPECT_NO_THROW(RequireBlockRoom("x.DB", 106, 65535ull * 154, kVersion7));
  EXPECT_TRUE(
      test::RaisesError([] { RequireBlockRoom("x.DB", 106, 65535ull * 154 + 1, kVersion7); },
                        ErrorKind::kInvalid, {"x.DB", "too large", "10092390 such records fit"}));
  EXPECT_TRUE(test::RaisesError([] { RequireBlockRoom("x.DB", 106, 65535ull * 38 + 1, 0x0B); },
                                ErrorKind::kInvalid, {"4 KiB"}));
}

// A keyed table of 800 wide records (16 KiB blocks, 55 to a block) and an
// index on its 40-byte names (46 rows to a 2 KiB block: 18 blocks).
void MakeWideTable(const std::string& dir, int records) {
  Table::Create(dir, "WIDE.DB",
                {Field("ID", FieldType::kLong, 4), Field("Name", FieldType::kAlpha, 40),
                 Field("Pad", FieldType::kAlpha, 250)},
                1);
  auto t = Table::Open(dir, "WIDE.DB", true);
  for (int i = 1; i <= records; ++i) {
    t->Append({Value::Int(i), Value::Str("name " + std::to_string((i * 7919) % records)),
               Value::Str("pad")});
  }
  t->Close();
}

uint8_t BlockCodeOf(const std::string& path) {
  return DataFile::Open(Env::Default(), path, false)->header().block_code;
}

TEST(BlockSizeTest, IndexThatOutgrowsSmallBlocksIsWrittenInLargerOnesAndReadsBack) {
  test::TempDir dir;
  LowBlockLimit limit(16);  // 18 blocks of 2 KiB would not do
  MakeWideTable(dir.path(), 800);
  EXPECT_EQ(BlockCodeOf(dir.File("WIDE.DB")), 16);
  AddIndex(dir.path(), "WIDE.DB", IndexDef{"BYNAME", {"Name"}, false, false, true, false});
  EXPECT_EQ(BlockCodeOf(dir.File("WIDE.XG0")), 16);

  auto t = Table::Open(dir.path(), "WIDE.DB", false);
  auto c = t->OpenIndex("BYNAME");
  int rows = 0;
  std::string previous;
  for (c->First(); c->Valid(); c->Next(), ++rows) {
    std::string name = t->Read(c->record())[1].s;
    EXPECT_LE(previous, name);
    previous = name;
  }
  EXPECT_EQ(rows, 800);
  c->Seek({Value::Str("name 123")});
  ASSERT_TRUE(c->Valid());
  EXPECT_EQ(t->Read(c->record())[1].s, "name 123");
  t.reset();
  {
    std::vector<std::string> faults = CheckTable(dir.path(), "WIDE.DB");
    EXPECT_TRUE(faults.empty()) << test::JoinFaults(faults);
  }

  // A rewrite of the table (its index with it) keeps to the limit too.
  ExecuteSql(dir.path(), "ALTER TABLE \"WIDE.DB\" DROP Pad, ADD Pad CHAR(255)");
  EXPECT_EQ(BlockCodeOf(dir.File("WIDE.XG0")), 16);
  {
    std::vector<std::string> faults = CheckTable(dir.path(), "WIDE.DB");
    EXPECT_TRUE(faults.empty()) << test::JoinFaults(faults);
  }
  EXPECT_EQ(test::ReadAll(dir.path(), "WIDE.DB").size(), 800u);
}

TEST(BlockSizeTest, IndexThatCannotFitIsRefusedBeforeAnythingIsWritten) {
  test::TempDir dir;
  LowBlockLimit limit(3);  // 3 x 371 name rows of 16 KiB; 3 x 55 records of the table
  MakeWideTable(dir.path(), 160);
  LowBlockLimit lower(2);
  EXPECT_TRUE(test::RaisesError(
      [&] {
        AddIndex(dir.path(), "WIDE.DB", IndexDef{"BYPAD", {"Pad"}, false, false, true, false});
      },
      ErrorKind::kInvalid, {"WIDE.XG0", "too large for its format", "at most 126"}));
  std::vector<std::string> left = Env::Default()->ListDir(dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"WIDE.DB", "WIDE.PX"}));
  {
    std::vector<std::string> faults = CheckTable(dir.path(), "WIDE.DB");
    EXPECT_TRUE(faults.empty()) << test::JoinFaults(faults);
  }

  // A rewrite whose records would not fit is refused before its copy starts.
  EXPECT_TRUE(test::RaisesError(
      [&] { ExecuteSql(dir.path(), "ALTER TABLE \"WIDE.DB\" DROP Pad, ADD Pad CHAR(255)"); },
      ErrorKind::kInvalid, {"WIDE.DB", "too large for its format"}));
  EXPECT_EQ(test::ReadAll(dir.path(), "WIDE.DB").size(), 160u);
  {
    std::vector<std::string> faults = CheckTable(dir.path(), "WIDE.DB");
    EXPECT_TRUE(faults.empty()) << test::JoinFaults(faults);
  }
}

}  // namespace
}  // namespace pdx
