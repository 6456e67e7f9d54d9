// Damaged files: a good table made by the engine is copied and patched, and
// opening or checking it must end in an error or a fault that names the file
// and what is wrong with it.  Nothing a file holds may crash or hang us.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/engine/check.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/header.h"
#include "platform/engine/table.h"
#include "platform/engine/testing.h"
#include "tests/support/engine_util.h"

namespace pdx {
namespace {

using test::Field;
using test::Text;

// The good table: 4 blocks of 52 records of 39 bytes, block 3 emptied onto
// the free list (chain 1 -> 2 -> 4); record 1 has a memo in a block of its
// own, record 2 one in a sub-allocated block, and the .MB holds a free block
// left by the deleted records.
//
//   record: Id + (4)  Name A20  N I (4)  Notes M11 (leader 1)
constexpr int kRecordSize = 39;
constexpr int kNotesOffset = 28;
constexpr int kPerBlock = (2048 - 6) / kRecordSize;  // 52
constexpr int kKept = 3 * kPerBlock;                 // records left in blocks 1, 2, 4
constexpr int kMaxId = 4 * kPerBlock;

struct Files {
  std::string db, mb;
};

class DamagedFileTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::TempDir tmp;
    Table::Create(tmp.path(), "GOOD",
                  {Field("Id", FieldType::kAutoInc, 4), Field("Name", FieldType::kAlpha, 20),
                   Field("N", FieldType::kLong, 4), Field("Notes", FieldType::kMemo, 11)},
                  0);
    {
      std::unique_ptr<Table> t = Table::Open(tmp.path(), "GOOD", true);
      for (int n = 1; n <= kMaxId; ++n) {
        Value memo;
        if (n == 1) memo = Text(std::string(3000, 'a'));
        if (n == 2) memo = Text(std::string(100, 'b'));
        if (n > 2 * kPerBlock && n <= 3 * kPerBlock && n % 10 == 0) {
          memo = Text(std::string(5000, 'c'));  // freed with block 3
        }
        t->Append({Value(), Value::Str("name " + std::to_string(n)), Value::Int(n), memo});
      }
      RecordId id = t->First();
      for (int k = 0; k < 2 * kPerBlock; ++k) id = t->Next(id);
      for (int k = 0; k < kPerBlock; ++k) id = t->Delete(id);
      t->Close();
    }
    good_ = new Files{test::ReadBytes(tmp.File("GOOD.DB")), test::ReadBytes(tmp.File("GOOD.MB"))};
  }
  static void TearDownTestSuite() { delete good_; }

  // Writes `files` as table GOOD into a fresh directory and returns it.
  std::string Place(const Files& files, bool with_mb = true) {
    std::string dir = tmp_.File("case" + std::to_string(++cases_));
    std::filesystem::create_directory(dir);
    test::WriteBytes(dir + "/GOOD.DB", files.db);
    if (with_mb) test::WriteBytes(dir + "/GOOD.MB", files.mb);
    return dir;
  }

  static const Files& good() { return *good_; }
  static uint16_t HeaderSize() { return GetU16(good_->db.data() + 2); }
  static size_t Block(int n) { return HeaderSize() + static_cast<size_t>(n - 1) * 2048; }
  // Offset of the first record of block 1 plus `k` records.
  static size_t Record(int k) { return Block(1) + 6 + static_cast<size_t>(k) * kRecordSize; }
  static size_t Descriptor(int k) { return Record(k) + kNotesOffset + 1; }
  // The offset of the first free (type 4) block of the good .MB.
  static uint32_t FreeMbBlock() {
    for (size_t at = 4096; at + 3 <= good_->mb.size();) {
      if (good_->mb[at] == 4) return static_cast<uint32_t>(at);
      at += 4096 * GetU16(good_->mb.data() + at + 1);
    }
    return 0;
  }

  test::TempDir tmp_;
  int cases_ = 0;
  static Files* good_;
};

Files* DamagedFileTest::good_ = nullptr;

// Opens the table and reads every record; any error must be an EngineError
// naming a file of the table.  Returns the error, or "" when all went well.
// The message VerifyTable raises, "" when it raises none.
std::string Verified(const std::string& dir) {
  try {
    VerifyTable(dir, "GOOD");
  } catch (const EngineError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kCorrupt);
    return e.what();
  }
  return "";
}

// The end of a damaged GOOD's message: the command that repairs it.
std::string Advice(const std::string& dir) {
  return " (to repair the table, run: pdx repair " + dir + " GOOD.DB)";
}

// Opens the table for writing, appends a record and writes it; the error
// that stops it, "" when none.  Also fails the test unless a refusal leaves
// every file as it was and no file beside them.
std::string Written(const std::string& dir) {
  const std::map<std::string, std::string> before = test::FilesOf(dir);
  try {
    std::unique_ptr<Table> t = Table::Open(dir, "GOOD", true);
    t->Append({Value(), Value::Str("one more"), Value::Int(0), Value()});
    t->Close();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kCorrupt);
    EXPECT_TRUE(before == test::FilesOf(dir)) << "a refused open changed the files";
    return e.what();
  }
  return "";
}

std::string ReadEverything(const std::string& dir) {
  try {
    std::unique_ptr<Table> t = Table::Open(dir, "GOOD", false);
    test::ReadAll(*t);
  } catch (const EngineError& e) {
    std::string m = e.what();
    EXPECT_NE(m.find(dir + "/GOOD."), std::string::npos) << "the error names no file: " << m;
    return m;
  }
  return "";
}

TEST_F(DamagedFileTest, GoodTableIsSound) {
  std::string dir = Place(good());
  EXPECT_EQ(CheckTable(dir, "GOOD"), std::vector<std::string>());
  EXPECT_EQ(Verified(dir), "");
  EXPECT_EQ(ReadEverything(dir), "");
  std::unique_ptr<Table> t = Table::Open(dir, "GOOD", false);
  EXPECT_EQ(t->record_count(), static_cast<uint32_t>(kKept));
  EXPECT_EQ(t->header().total_blocks, 4);
  EXPECT_EQ(t->header().used_blocks, 3);
  EXPECT_EQ(t->header().first_free_block, 3);
  EXPECT_NE(FreeMbBlock(), 0u);
  EXPECT_EQ(t->Read(t->First())[3], Text(std::string(3000, 'a')));
}

// Other programs write no more of a file's last block than its records
// need (the corpus holds such files): sound, and it takes writes.
TEST_F(DamagedFileTest, ALastBlockHeldOnlyAsFarAsItsRecordsIsSound) {
  Files files = good();
  files.db.resize(Block(4) + 6 + kPerBlock * kRecordSize);
  std::string dir = Place(files);
  EXPECT_EQ(CheckTable(dir, "GOOD"), std::vector<std::string>());
  EXPECT_EQ(Verified(dir), "");
  EXPECT_EQ(Written(dir), "");
  EXPECT_EQ(CheckTable(dir, "GOOD"), std::vector<std::string>());
  EXPECT_EQ(Table::Open(dir, "GOOD", false)->record_count(), static_cast<uint32_t>(kKept + 1));
}

// Damage that opening the table refuses: `error` is the detail after
// "<path>: ", and CheckTable reports the same.
struct HeaderDamage {
  const char* name;
  std::function<void(Files*)> patch;
  std::string error;
  ErrorKind kind = ErrorKind::kCorrupt;
};

// Damage that CheckTable finds: its fault holds every one of `fault`.
struct Damage {
  const char* name;
  std::function<void(Files*)> patch;
  std::vector<std::string> fault;
};

void Put16(std::string* s, size_t at, uint16_t v) {
  PutU16(s->data() + at, v);
}
void Put32(std::string* s, size_t at, uint32_t v) {
  PutU32(s->data() + at, v);
}

TEST_F(DamagedFileTest, HeaderDamageIsRefusedOnOpen) {
  const size_t fields = 0x78;  // field info of a level-7 table
  const HeaderDamage cases[] = {
      {"record size 0", [](Files* f) { Put16(&f->db, 0x00, 0); },
       "record size 0 does not fit a block of 2048 bytes"},
      {"record size wider than a block", [](Files* f) { Put16(&f->db, 0x00, 3000); },
       "record size 3000 does not fit a block of 2048 bytes"},
      {"record size disagrees with the fields", [](Files* f) { Put16(&f->db, 0x00, 40); },
       "record size 40 disagrees with the field sizes (39)"},
      {"block size code 0", [](Files* f) { f->db[0x05] = 0; }, "impossible block size code 0"},
      {"block size code 33", [](Files* f) { f->db[0x05] = 33; }, "impossible block size code 33"},
      {"field count 0", [](Files* f) { Put16(&f->db, 0x21, 0); }, "impossible field count 0"},
      {"field count 300", [](Files* f) { Put16(&f->db, 0x21, 300); }, "impossible field count 300"},
      {"more key fields than fields", [](Files* f) { Put16(&f->db, 0x23, 5); },
       "more key fields than fields"},
      {"unknown field type code", [&](Files* f) { f->db[fields + 2] = 0x07; },
       "field 2 has an unknown type code 7"},
      {"field type code 0", [&](Files* f) { f->db[fields] = 0x00; },
       "field 1 has an unknown type code 0"},
      {"impossible field size", [&](Files* f) { f->db[fields + 5] = 3; },
       "field 3 (Long) has an impossible size 3"},
      {"header size beyond the file", [](Files* f) { Put16(&f->db, 0x02, 0xF000); },
       "header size beyond the end of the file"},
      {"header size below the common header", [](Files* f) { Put16(&f->db, 0x02, 0x20); },
       "header size too small"},
      {"header ends before the field names", [](Files* f) { Put16(&f->db, 0x02, 0x100); },
       "header ends before the field name"},
      {"total blocks far beyond the file", [](Files* f) { Put16(&f->db, 0x0C, 60000); },
       "header counts 60000 blocks but the file is shorter"},
      {"first block beyond the block count", [](Files* f) { Put16(&f->db, 0x0E, 9); },
       "block counters in the header disagree with the block count"},
      {"free list head beyond the block count", [](Files* f) { Put16(&f->db, 0x4D, 5); },
       "block counters in the header disagree with the block count"},
      {"unknown file version", [](Files* f) { f->db[0x39] = 0x20; }, "unknown file version 32"},
      {"unknown file type", [](Files* f) { f->db[0x04] = 9; }, "unknown file type 9"},
      {"index rows in place of a table", [](Files* f) { f->db[0x04] = 5; },
       "not a table (file type 5)"},
      {"empty file", [](Files* f) { f->db.clear(); }, "file too short for a Paradox header"},
      {"truncated below the common header", [](Files* f) { f->db.resize(0x40); },
       "file too short for a Paradox header"},
      {"truncated inside the header", [](Files* f) { f->db.resize(0x300); },
       "header size beyond the end of the file"},
      {"truncated inside the blocks", [](Files* f) { f->db.resize(Block(2) + 100); },
       "header counts 4 blocks but the file is shorter"},
      {"unterminated field name",
       [](Files* f) {
         size_t names = 0x78 + 8 + 4 + 16 + 261;
         for (size_t k = names; k < HeaderSize(); ++k) f->db[k] = 'x';
       },
       "unterminated field name in the header"},
      {"encrypted", [](Files* f) { Put32(&f->db, 0x5C, 0x12345678); },
       "encrypted tables are not supported", ErrorKind::kUnsupported},
  };
  for (const HeaderDamage& c : cases) {
    SCOPED_TRACE(c.name);
    Files files = good();
    c.patch(&files);
    std::string dir = Place(files);
    const std::string message = dir + "/GOOD.DB: " + c.error;
    EXPECT_TRUE(test::RaisesExactly([&] { Table::Open(dir, "GOOD", false); }, c.kind, message));
    EXPECT_EQ(CheckTable(dir, "GOOD"), std::vector<std::string>{message});
  }
}

// Damage inside the blocks and counters that only a walk finds.
TEST_F(DamagedFileTest, BlockDamageIsFoundByCheck) {
  const Damage cases[] = {
      {"chain loops back to an earlier block",
       [](Files* f) { Put16(&f->db, Block(4), 2); },
       {"block chain loops at block 2"}},
      {"block names itself as next",
       [](Files* f) { Put16(&f->db, Block(2), 2); },
       {"block chain loops at block 2"}},
      {"chain runs past the blocks",
       [](Files* f) { Put16(&f->db, Block(2), 999); },
       {"block chain points at block 999 beyond the file"}},
      {"wrong back link",
       [](Files* f) { Put16(&f->db, Block(4) + 2, 1); },
       {"block 4 names block 1 as its predecessor instead of 2"}},
      {"first block has a predecessor",
       [](Files* f) { Put16(&f->db, Block(1) + 2, 2); },
       {"block 1 names block 2 as its predecessor instead of 0"}},
      {"record count beyond the block",
       [](Files* f) { Put16(&f->db, Block(2) + 4, 5000); },
       {"block 2 has an impossible record count"}},
      {"record count not a whole record",
       [](Files* f) { Put16(&f->db, Block(2) + 4, 7); },
       {"block 2 has an impossible record count"}},
      {"record count below empty",
       [](Files* f) { Put16(&f->db, Block(2) + 4, static_cast<uint16_t>(-2 * kRecordSize)); },
       {"block 2 has an impossible record count"}},
      {"empty block in the chain",
       [](Files* f) { Put16(&f->db, Block(2) + 4, static_cast<uint16_t>(-kRecordSize)); },
       {"block 2 in the chain is empty"}},
      {"wrong record count in the header",
       [](Files* f) { Put32(&f->db, 0x06, 9999); },
       {"wrong record count: header says 9999, blocks hold " + std::to_string(kKept)}},
      {"wrong count of blocks in use",
       [](Files* f) { Put16(&f->db, 0x0A, 2); },
       {"header counts 2 blocks in use, the chain has 3"}},
      {"wrong last block",
       [](Files* f) { Put16(&f->db, 0x10, 2); },
       {"header names block 2 as the last block, the chain ends at 4"}},
      {"free list starts in the chain",
       [](Files* f) { Put16(&f->db, 0x4D, 2); },
       {"free block list is broken at block 2"}},
      {"free list loops",
       [](Files* f) { Put16(&f->db, Block(3), 3); },
       {"free block list is broken at block 3"}},
      {"free block lost",
       [](Files* f) { Put16(&f->db, 0x4D, 0); },
       {"1 blocks are neither in the chain nor free"}},
      // Records whose bytes no writer stores: garbage under a sound head.
      {"record whose text is not padded with zeros",
       [](Files* f) { f->db[Record(5) + 4 + 19] = 'x'; },
       {"record 6, field Name does not read: text not padded with zeros after its end"}},
      {"record whose memo is in its leader with an address",
       [](Files* f) { Put32(&f->db, Descriptor(2), 0x10FF); },
       {"record 3, field Notes does not read: BLOB held in its leader with an address"}},
      // Only the file's last block may end early, and not inside its records.
      {"cut inside the last block's records",
       [](Files* f) { f->db.resize(Block(4) + 6 + 10 * kRecordSize); },
       {"the file ends inside block 4, before the end of its records"}},
      {"cut inside the last block's head",
       [](Files* f) { f->db.resize(Block(4) + 2); },
       {"the file ends inside block 4, before the end of its records"}},
      {"AutoInc counter below the values in use",
       [](Files* f) { Put32(&f->db, 0x49, 5); },
       {"AutoInc counter 5 is below the highest value in use (" + std::to_string(kMaxId) + ")"}},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    Files files = good();
    c.patch(&files);
    std::string dir = Place(files);
    std::vector<std::string> faults = CheckTable(dir, "GOOD");
    EXPECT_TRUE(test::HasFault(faults, {dir + "/GOOD.DB: " + c.fault[0]}))
        << test::JoinFaults(faults);
    // The verification before a rewrite, and every open for writing, find
    // the same first fault; only the AutoInc counter and the records' values
    // are not their concern.
    const bool values = c.fault[0].rfind("AutoInc", 0) == 0 ||
                        c.fault[0].find(" does not read: ") != std::string::npos;
    EXPECT_EQ(Verified(dir), values ? "" : faults.front() + Advice(dir));
    EXPECT_EQ(Written(dir), values ? "" : faults.front() + Advice(dir));
    ReadEverything(dir);  // an error or not, but no crash and no endless walk
  }
}

// Reading a damaged chain stops with an error instead of walking forever.
// A writer skips the walk of a table it verified before only while the
// table's files are in the state they were: another program that damages
// the file in place, keeping its size, and puts its time of change back is
// still seen, as no program can set the time of the inode's last change
// back.
TEST_F(DamagedFileTest, AWriterWalksATableAgainOnceAnotherProgramChangedIt) {
  SetSoundMemoLimits(0, 0);
  const std::string dir = Place(good());
  Table::Open(dir, "GOOD", true)->Close();  // verified, and noted as sound
  const std::filesystem::path db = dir + "/GOOD.DB";
  const auto modified = std::filesystem::last_write_time(db);
  std::string bytes = test::ReadBytes(db.string());
  Put16(&bytes, Block(4), 2);  // the chain loops back to block 2
  {
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::last_write_time(db, modified);
  EXPECT_EQ(test::FileSize(db.string()), bytes.size());
  EXPECT_EQ(Written(dir), dir + "/GOOD.DB: block chain loops at block 2" + Advice(dir));
  ResetSoundMemoLimits();
}

TEST_F(DamagedFileTest, ReadingADamagedChainStops) {
  struct Case {
    const char* name;
    std::function<void(Files*)> patch;
    std::string error;
  };
  const Case cases[] = {
      {"loop", [](Files* f) { Put16(&f->db, Block(4), 2); },
       "block chain broken between blocks 4 and 2"},
      {"self loop", [](Files* f) { Put16(&f->db, Block(2), 2); },
       "block chain broken between blocks 2 and 2"},
      {"past the blocks", [](Files* f) { Put16(&f->db, Block(2), 999); },
       "reference to block 999 outside the file's 4 blocks"},
      {"first block has a predecessor", [](Files* f) { Put16(&f->db, Block(1) + 2, 2); },
       "first block has a predecessor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files files = good();
    c.patch(&files);
    std::string dir = Place(files);
    EXPECT_EQ(ReadEverything(dir), dir + "/GOOD.DB: " + c.error);
  }
}

TEST_F(DamagedFileTest, DanglingBlobReferencesAreFound) {
  const uint32_t free_block = FreeMbBlock();
  const std::string field = "record 1, field Notes: dangling BLOB reference";
  const std::string field2 = "record 2, field Notes: dangling BLOB reference";
  const Damage cases[] = {
      {"points outside the .MB",
       [](Files* f) { Put32(&f->db, Descriptor(0), 0x100000 | 0xFF); },
       {field, "1048831 points outside the file"}},
      {"points at the header unit",
       [](Files* f) { Put32(&f->db, Descriptor(0), 0xFF); },
       {field, "255 points outside the file"}},
      {"not on a unit boundary",
       [](Files* f) { Put32(&f->db, Descriptor(0), 0x1800 | 0xFF); },
       {field, "points outside the file"}},
      {"names an empty slot",
       [](Files* f) {
         uint32_t a = GetU32(f->db.data() + Descriptor(1));
         Put32(&f->db, Descriptor(1), (a & ~0xFFu) | 5);
       },
       {field2, "names an empty slot"}},
      {"names slot 64",
       [](Files* f) {
         uint32_t a = GetU32(f->db.data() + Descriptor(1));
         Put32(&f->db, Descriptor(1), (a & ~0xFFu) | 64);
       },
       {field2, "names slot 64"}},
      {"slot of a single-blob block",
       [](Files* f) {
         uint32_t a = GetU32(f->db.data() + Descriptor(0));
         Put32(&f->db, Descriptor(0), (a & ~0xFFu) | 3);
       },
       {field, "names a slot of a single-BLOB block"}},
      {"length disagrees",
       [](Files* f) { Put32(&f->db, Descriptor(0) + 4, 3001); },
       {field, "disagrees with the stored length"}},
      {"points at a free block",
       [&](Files* f) { Put32(&f->db, Descriptor(0), free_block | 0xFF); },
       {field, "points at a block of type 4"}},
      {"slot data runs past its block",
       [](Files* f) {
         uint32_t a = GetU32(f->db.data() + Descriptor(1));
         f->mb[(a & ~0xFFu) + 0x0C + 5 * (a & 0xFF)] = static_cast<char>(250);
       },
       {field2, "runs past its block"}},
      // The length is read from the file: it must not make us allocate 4 GB.
      {"absurd length in record and block",
       [](Files* f) {
         uint32_t a = GetU32(f->db.data() + Descriptor(0));
         Put32(&f->db, Descriptor(0) + 4, 0xFFFFFFF0u);
         Put32(&f->mb, (a & ~0xFFu) + 3, 0xFFFFFFF0u);
       },
       {field, "runs past the end"}},
      {".MB cut short", [](Files* f) { f->mb.resize(4096 + 100); }, {field, "runs past the end"}},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    Files files = good();
    c.patch(&files);
    std::string dir = Place(files);
    std::vector<std::string> faults = CheckTable(dir, "GOOD");
    std::vector<std::string> parts = {dir + "/GOOD.DB: " + c.fault[0],
                                      dir + "/GOOD.MB: BLOB reference "};
    parts.insert(parts.end(), c.fault.begin() + 1, c.fault.end());
    EXPECT_TRUE(test::HasFault(faults, parts)) << test::JoinFaults(faults);
    EXPECT_EQ(Verified(dir), faults.front() + Advice(dir));
    EXPECT_EQ(Written(dir), faults.front() + Advice(dir));
    EXPECT_NE(ReadEverything(dir), "");
  }
}

TEST_F(DamagedFileTest, BadOrMissingBlobFile) {
  struct Case {
    const char* name;
    std::function<void(Files*)> patch;
    bool with_mb;
    std::string fault;  // about GOOD.MB
  };
  const Case cases[] = {
      {"missing", [](Files*) {}, false, "BLOB file is missing"},
      {"empty", [](Files* f) { f->mb.clear(); }, true, "not a BLOB file (bad header)"},
      {"not a blob file", [](Files* f) { f->mb[0] = 5; }, true, "not a BLOB file (bad header)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files files = good();
    c.patch(&files);
    std::string dir = Place(files, c.with_mb);
    std::vector<std::string> faults = CheckTable(dir, "GOOD");
    EXPECT_TRUE(test::HasFault(faults, {dir + "/GOOD.MB: " + c.fault})) << test::JoinFaults(faults);
    EXPECT_NE(ReadEverything(dir), "");
  }
}

// Every byte of the header, of the block headers and of the BLOB
// references, set to a few values in turn: whatever the engine makes of
// it, it answers with an EngineError or a fault, never a crash.
TEST_F(DamagedFileTest, NoSingleByteDamageCrashes) {
  std::vector<size_t> offsets;
  const size_t used_header = GetU16(good().db.data() + 0x51);
  for (size_t k = 0; k < used_header; ++k) offsets.push_back(k);
  for (int b = 1; b <= 4; ++b) {
    for (size_t k = 0; k < 6; ++k) offsets.push_back(Block(b) + k);
  }
  for (int r = 0; r < 2; ++r) {
    for (size_t k = 0; k < 10; ++k) offsets.push_back(Descriptor(r) + k);
  }
  const std::string dir = Place(good());
  for (size_t at : offsets) {
    for (int v : {0x00, 0xFF, -1}) {
      Files files = good();
      char old = files.db[at];
      files.db[at] = static_cast<char>(v < 0 ? old ^ 0x01 : v);
      if (files.db[at] == old) continue;
      SCOPED_TRACE(testing::Message() << "byte " << at << " = " << v);
      test::WriteBytes(dir + "/GOOD.DB", files.db);
      std::vector<std::string> faults;
      ASSERT_NO_THROW(faults = CheckTable(dir, "GOOD"));
      ReadEverything(dir);
      if (testing::Test::HasFailure()) return;
    }
  }
}

// The same for the .MB: its header and the blocks the records point at.
TEST_F(DamagedFileTest, NoSingleByteDamageOfTheBlobFileCrashes) {
  std::vector<size_t> offsets;
  for (size_t k = 0; k < 0x40; ++k) offsets.push_back(k);
  for (int r = 0; r < 2; ++r) {
    uint32_t a = GetU32(good().db.data() + Descriptor(r));
    size_t block = a & ~0xFFu;
    for (size_t k = 0; k < 16; ++k) offsets.push_back(block + k);
    if ((a & 0xFF) != 0xFF) {
      for (size_t k = 0; k < 5; ++k) offsets.push_back(block + 0x0C + 5 * (a & 0xFF) + k);
    }
  }
  const std::string dir = Place(good());
  for (size_t at : offsets) {
    for (int v : {0x00, 0xFF, 0x04, -1}) {
      Files files = good();
      char old = files.mb[at];
      files.mb[at] = static_cast<char>(v < 0 ? old ^ 0x01 : v);
      if (files.mb[at] == old) continue;
      SCOPED_TRACE(testing::Message() << "byte " << at << " = " << v);
      test::WriteBytes(dir + "/GOOD.MB", files.mb);
      ASSERT_NO_THROW(CheckTable(dir, "GOOD"));
      ReadEverything(dir);
      if (testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace pdx
