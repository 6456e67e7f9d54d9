// Secondary index files hold exactly the rows their table calls for, in the
// index's order.  The rows are checked against rows made here the plain way:
// each record's index fields (in capitals for a case-insensitive index) and
// its locator, put in order by KeyOrder::Compare with a stable sort, so that
// rows whose keys compare equal stay in table order.  The same holds after
// changes, which closing the table writes into every index.
#include "platform/engine/internal/secondary_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>

#include "platform/engine/check.h"
#include "platform/engine/filename.h"
#include "platform/engine/index.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/table.h"
#include "platform/engine/testing.h"
#include "platform/text/cp1251.h"
#include "platform/text/strings.h"
#include "tests/support/counting_env.h"
#include "tests/support/engine_util.h"
#include "tests/support/fault_env.h"

namespace pdx {
namespace {

using test::Field;

// The rows `si` must hold for the records of `t`, made record by record.
std::vector<std::string> ExpectedRows(Table& t, const SecondaryIndex& si) {
  const Header& h = t.header();
  const RowLayout l = MakeRowLayout(h, si);
  const std::vector<int> offsets = FieldOffsets(h.fields);
  auto encoded = [](FieldType type, int bytes, int64_t v) {
    std::string out(static_cast<size_t>(bytes), '\0');
    EncodeValue(FieldDef{"", type, bytes}, Value::Int(v), out.data());
    return out;
  };
  std::vector<std::string> rows;
  int64_t number = 0;
  for (RecordId id = t.First(); id.valid(); id = t.Next(id)) {
    const char* rec = t.RawRecord(id);
    std::string row;
    for (int pos : si.positions) {
      std::string field(rec + offsets[pos], FieldBytes(h.fields[pos]));
      if (si.def.case_insensitive && h.fields[pos].type == FieldType::kAlpha) {
        field = text::UpperCase1251(field);
      }
      row += field;
    }
    if (l.keyed) {
      int key_bytes = 0;
      for (int k = 0; k < h.num_key_fields; ++k) key_bytes += FieldBytes(h.fields[k]);
      row.append(rec, key_bytes);
      row += encoded(FieldType::kShort, 2, id.block);
    } else {
      row += encoded(FieldType::kLong, 4, ++number);
      row += encoded(FieldType::kShort, 2, id.block);
      row += encoded(FieldType::kShort, 2, id.slot);
    }
    rows.push_back(row);
  }
  std::stable_sort(rows.begin(), rows.end(), [&](const std::string& a, const std::string& b) {
    return l.order.Compare(a.data(), b.data()) < 0;
  });
  return rows;
}

// The rows of an index file, in chain order.
std::vector<std::string> FileRows(const std::string& path) {
  auto x = DataFile::Open(Env::Default(), path, false);
  std::vector<std::string> rows;
  for (uint16_t b = x->header().first_block; b != 0; b = x->NextBlock(b)) {
    for (int r = 0; r < x->RecordCount(b); ++r)
      rows.emplace_back(x->Record(b, r), x->record_size());
  }
  return rows;
}

// Success when every index of the table holds the rows ExpectedRows makes.
testing::AssertionResult IndexesHoldTheirRows(const std::string& dir, const std::string& table,
                                              size_t indexes) {
  auto t = Table::Open(dir, table, false);
  if (t->secondary_indexes().size() != indexes) {
    return testing::AssertionFailure() << t->secondary_indexes().size() << " indexes";
  }
  for (const SecondaryIndex& si : t->secondary_indexes()) {
    std::vector<std::string> want = ExpectedRows(*t, si);
    std::vector<std::string> got = FileRows(JoinPath(dir, si.x_file));
    if (got.size() != want.size()) {
      return testing::AssertionFailure()
             << si.def.name << ": " << got.size() << " rows for " << want.size() << " records";
    }
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != want[i])
        return testing::AssertionFailure() << si.def.name << ": row " << i << " differs";
    }
  }
  std::vector<std::string> faults = CheckTable(dir, table);
  if (!faults.empty()) return testing::AssertionFailure() << test::JoinFaults(faults);
  return testing::AssertionSuccess();
}

// Names that share long prefixes, differ only in case or in е/ё, repeat, or
// are empty; numbers whose encodings end in zero bytes (0, 256, NULL).
Record MakeRecord(std::mt19937& rng, bool keyed, int64_t id) {
  static const char* const kWords[] = {"ёж",  "Ёж",  "еж",  "ЕЖ",  "ежи", "ель",
                                       "Ель", "abc", "ABC", "Abc", "z",   ""};
  std::string name;
  switch (rng() % 4) {
    case 0: name = text::A("Книга номер ") + std::to_string(rng() % 3000); break;
    case 1:
      name = text::A("книга НОМЕР ") + std::to_string(rng() % 3000) + text::A(" том ё");
      break;
    case 2: name = text::A(kWords[rng() % 12]); break;
    default:
      name = text::A("Книга номер ") + std::to_string(rng() % 30) + std::string(40, 'x') +
             std::to_string(rng() % 3);
      break;
  }
  static const int64_t kNums[] = {0, 256, -256, 1, -1, 32767};
  Value num = rng() % 7 == 0 ? Value::Null() : Value::Int(kNums[rng() % 6]);
  Value val = Value::Double(static_cast<double>(static_cast<int>(rng() % 9) - 4) / 2);
  Record r{name.empty() ? Value::Null() : Value::Str(name), num, val};
  if (keyed) r.insert(r.begin(), Value::Int(id));
  return r;
}

struct IndexCase {
  const char* name;
  std::vector<std::string> fields;
  bool case_insensitive, descending;
};

const IndexCase kIndexes[] = {
    {"Name", {"Name"}, false, false},           {"NameCI", {"Name"}, true, false},
    {"NameDown", {"Name"}, true, true},         {"NumName", {"Num", "Name"}, true, false},
    {"NameNum", {"Name", "Num"}, false, false}, {"Val", {"Val"}, false, false},
    {"ValDown", {"Val", "Name"}, false, true},
};

// Enough records for an index file of more than a megabyte (written a
// megabyte at a time) and for runs of a thousand rows that share a prefix.
constexpr int kRecords = 12000;

TEST(SecondaryIndexTest, RowsFollowTheIndexOrderBeforeAndAfterChanges) {
  for (bool keyed : {true, false}) {
    SCOPED_TRACE(keyed ? "keyed table" : "unkeyed table");
    test::TempDir d;
    std::vector<FieldDef> fields = {Field("Name", FieldType::kAlpha, 100),
                                    Field("Num", FieldType::kShort, 2),
                                    Field("Val", FieldType::kNumber, 8)};
    if (keyed) fields.insert(fields.begin(), Field("ID", FieldType::kLong, 4));
    Table::Create(d.path(), "T", fields, keyed ? 1 : 0);
    std::mt19937 rng(11);
    {
      std::vector<int64_t> ids(kRecords);
      for (int i = 0; i < kRecords; ++i) ids[i] = i + 1;
      std::shuffle(ids.begin(), ids.end(), rng);
      auto t = Table::Open(d.path(), "T", true);
      for (int64_t id : ids) t->Append(MakeRecord(rng, keyed, id));
      t->Close();
    }
    for (const IndexCase& c : kIndexes) {
      IndexDef def;
      def.name = c.name;
      def.fields = c.fields;
      def.case_insensitive = c.case_insensitive;
      def.descending = c.descending;
      AddIndex(d.path(), "T", def);
    }
    EXPECT_TRUE(IndexesHoldTheirRows(d.path(), "T", std::size(kIndexes)));

    // Changes of every index, written by the close.
    {
      auto t = Table::Open(d.path(), "T", true);
      RecordId id = t->First();
      for (int k = 0; id.valid() && k < 400; ++k) {
        if (k % 2 == 0) {
          id = t->Delete(id);
        } else {
          Record r = t->Read(id);
          r[keyed ? 1 : 0] = Value::Str(text::A("ЁЖ"));
          id = t->Next(t->Update(id, r));
        }
      }
      for (int i = 0; i < 300; ++i) t->Append(MakeRecord(rng, keyed, kRecords + 1 + i));
      t->Close();
    }
    EXPECT_TRUE(IndexesHoldTheirRows(d.path(), "T", std::size(kIndexes)));
  }
}

// The sort of an index build with its memory budget lowered for one test.
class SortBudgetFor {
 public:
  explicit SortBudgetFor(size_t bytes) { SetSortBudget(bytes); }
  ~SortBudgetFor() { ResetSortBudget(); }
  SortBudgetFor(const SortBudgetFor&) = delete;
  SortBudgetFor& operator=(const SortBudgetFor&) = delete;
};

// The files of `dir`, by name, with their bytes.
std::map<std::string, std::string> DirFiles(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

// Success when `dir` holds exactly the files `names`.
testing::AssertionResult HoldsFiles(const std::string& dir, std::vector<std::string> names) {
  std::vector<std::string> got;
  for (const auto& [name, bytes] : DirFiles(dir)) got.push_back(name);
  std::sort(names.begin(), names.end());
  if (got == names) return testing::AssertionSuccess();
  std::string list;
  for (const std::string& n : got) list += " " + n;
  return testing::AssertionFailure() << "the directory holds" << list;
}

// A file's bytes without the time of its last update (header 0x60, a u32 of
// the files with a header extension: .DB, .Xnn, .XGn), which two builds a
// second apart write differently.
std::string WithoutUpdateTime(std::string bytes) {
  if (bytes.size() >= 0x64) std::memset(bytes.data() + 0x60, 0, 4);
  return bytes;
}

IndexDef MakeDef(const IndexCase& c) {
  IndexDef def;
  def.name = c.name;
  def.fields = c.fields;
  def.case_insensitive = c.case_insensitive;
  def.descending = c.descending;
  return def;
}

// Table T of `dir` as RowsFollowTheIndexOrder makes it, through `env`: all
// but the last index of kIndexes declared while it is empty, the records
// written in one batch (too many to keep up in place: the indexes are then
// built whole, together, from one walk over the table), then the last
// index added alone.
void MakeIndexedTable(const std::string& dir, bool keyed, Env* env) {
  std::vector<FieldDef> fields = {Field("Name", FieldType::kAlpha, 100),
                                  Field("Num", FieldType::kShort, 2),
                                  Field("Val", FieldType::kNumber, 8)};
  if (keyed) fields.insert(fields.begin(), Field("ID", FieldType::kLong, 4));
  Table::Create(dir, "T", fields, keyed ? 1 : 0, env);
  for (size_t i = 0; i + 1 < std::size(kIndexes); ++i)
    AddIndex(dir, "T", MakeDef(kIndexes[i]), env);
  std::mt19937 rng(11);
  std::vector<int64_t> ids(kRecords);
  for (int i = 0; i < kRecords; ++i) ids[i] = i + 1;
  std::shuffle(ids.begin(), ids.end(), rng);
  {
    auto t = Table::Open(dir, "T", true, env);
    for (int64_t id : ids) t->Append(MakeRecord(rng, keyed, id));
    t->Close();
  }
  AddIndex(dir, "T", MakeDef(kIndexes[std::size(kIndexes) - 1]), env);
}

// An index built in sorted runs merged from a spill file is the index built
// in memory, byte for byte: Cyrillic names that differ in case or in е/ё,
// names and numbers that repeat (rows whose index fields tie, kept in table
// order across runs), several fields, descending and case-insensitive
// indexes, keyed and unkeyed tables, several indexes sharing one build.  The
// spill file is read and gone at the end.
TEST(SecondaryIndexTest, IndexBuiltInRunsIsTheIndexBuiltInMemory) {
  for (bool keyed : {true, false}) {
    SCOPED_TRACE(keyed ? "keyed table" : "unkeyed table");
    test::TempDir in_memory, in_runs;
    MakeIndexedTable(in_memory.path(), keyed, Env::Default());
    test::CountingEnv env;
    {
      // A few dozen rows a run, the runs read back in small pieces.
      SortBudgetFor small(16 << 10);
      MakeIndexedTable(in_runs.path(), keyed, &env);
    }
    EXPECT_GT(env.BytesRead(JoinPath(in_runs.path(), SortRunsName("T"))), 0u);
    const std::map<std::string, std::string> want = DirFiles(in_memory.path());
    const std::map<std::string, std::string> got = DirFiles(in_runs.path());
    EXPECT_EQ(want.size(), 1 + 2 * std::size(kIndexes) + (keyed ? 1 : 0));
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [name, bytes] : want) {
      SCOPED_TRACE(name);
      ASSERT_EQ(got.count(name), 1u);
      EXPECT_TRUE(WithoutUpdateTime(got.at(name)) == WithoutUpdateTime(bytes));
    }
    EXPECT_TRUE(IndexesHoldTheirRows(in_runs.path(), "T", std::size(kIndexes)));
  }
}

// The check compares an index with the rows its table calls for, sorted
// within the sort's budget: past it, in runs spilled to a file of the
// check's own and merged.  Its verdicts are those of the sort in memory, on
// a sound index and on each damage it tells: a row's values, a row's data
// block, rows missing, a broken chain, and a unique index over equal values
// (reported first, though a damaged row comes before the duplicate).
TEST(SecondaryIndexTest, CheckInRunsGivesTheVerdictsOfTheCheckInMemory) {
  // Notes the spill file a check makes.
  struct SpillWatch : EnvWrapper {
    SpillWatch() : EnvWrapper(Env::Default()) {}
    std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
      if (mode == OpenMode::kCreate && path.find("pdx-check-") != std::string::npos) {
        spilled = true;
        spill = path;
      }
      return EnvWrapper::Open(path, mode);
    }
    bool spilled = false;
    std::string spill;
  };
  test::TempDir made;
  MakeIndexedTable(made.path(), true, Env::Default());
  std::string x_name;
  {
    auto t = Table::Open(made.path(), "T", false);
    for (const SecondaryIndex& si : t->secondary_indexes()) {
      if (si.def.name == "Name") x_name = si.x_file;
    }
  }
  ASSERT_NE(x_name, "");
  // Changes the index file's bytes, given its header and the offset of a
  // block of its chain (the middle one, or the last).
  using Damage = std::function<void(std::string&, const Header&, uint64_t)>;
  auto value = [](std::string& b, const Header&, uint64_t at) { b[at + 6 + 3] ^= 0x01; };
  auto block = [](std::string& b, const Header& h, uint64_t at) {
    char* row = b.data() + at + 6 + h.record_size;
    PutU16(row + h.record_size - 2, static_cast<uint16_t>(GetU16(row + h.record_size - 2) + 1));
  };
  auto missing = [](std::string& b, const Header& h, uint64_t at) {
    PutU16(b.data() + at + 4, static_cast<uint16_t>(GetU16(b.data() + at + 4) - h.record_size));
  };
  auto chain = [](std::string& b, const Header&, uint64_t at) { PutU16(b.data() + at + 2, 0); };
  auto unique = [](std::string& b, const Header&, uint64_t) {
    b[kIndexOptionsOffset] = static_cast<char>(b[kIndexOptionsOffset] | 0x20);  // unique
  };
  struct Case {
    const char* name;
    std::vector<Damage> damage;
    const char* said;  // a piece of the first fault; empty for none
    bool last_block = false;
  };
  const Case cases[] = {
      {"sound", {}, ""},
      {"a row's values changed", {value}, "is out of date (row "},
      {"a row names another data block", {block}, "names the wrong data block in 1 row"},
      {"rows missing", {missing}, " rows for 12000 records", true},
      {"the chain broken", {chain}, "block chain broken at block "},
      {"unique over equal values", {unique}, "key violation: index Name is unique"},
      {"unique over equal values, a row changed", {value, unique}, "key violation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    test::CopyTree(made.path(), d.path());
    const std::string x = d.File(x_name);
    std::string bytes = test::ReadBytes(x);
    {
      std::unique_ptr<DataFile> xf = DataFile::Open(Env::Default(), x, false);
      uint16_t b = xf->header().first_block;
      for (int k = c.last_block ? INT_MAX : xf->header().total_blocks / 2;
           k > 0 && xf->NextBlock(b) != 0; --k) {
        b = xf->NextBlock(b);
      }
      for (const Damage& f : c.damage) f(bytes, xf->header(), xf->header().BlockOffset(b));
    }
    test::WriteBytes(x, bytes);
    const std::vector<std::string> in_memory = CheckTable(d.path(), "T");
    SpillWatch env;
    std::vector<std::string> in_runs;
    {
      SortBudgetFor small(16 << 10);
      in_runs = CheckTable(d.path(), "T", &env);
    }
    EXPECT_EQ(in_runs, in_memory);
    EXPECT_TRUE(env.spilled) << "the rows were not sorted in runs";
    EXPECT_FALSE(std::filesystem::exists(env.spill)) << "the spill file is left";
    if (std::string(c.said).empty()) {
      EXPECT_EQ(in_memory, std::vector<std::string>{});
    } else {
      ASSERT_FALSE(in_memory.empty());
      EXPECT_NE(in_memory[0].find(c.said), std::string::npos) << in_memory[0];
    }
  }
}

// A full disk while the build spills its runs, or writes the index files
// after them, fails with the system's message and changes nothing: the
// table's files are as they were, with no spill file or half-written index
// beside them.
TEST(SecondaryIndexTest, FullDiskWhileBuildingInRunsChangesNothing) {
  test::TempDir d;
  Table::Create(d.path(), "T",
                {Field("ID", FieldType::kLong, 4), Field("Name", FieldType::kAlpha, 60)}, 1);
  {
    auto t = Table::Open(d.path(), "T", true);
    for (int i = 1; i <= 3000; ++i)
      t->Append({Value::Int(i), Value::Str(text::A("Книга ") + std::to_string((i * 7919) % 3001))});
    t->Close();
  }
  const std::map<std::string, std::string> before = DirFiles(d.path());
  const std::string spill = JoinPath(d.path(), SortRunsName("T"));
  IndexDef def;
  def.name = "Name";
  def.fields = {"Name"};
  SortBudgetFor small(8 << 10);
  bool spill_failed = false;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 500) << "the build never got through";
    SCOPED_TRACE("the disk full from growing write " + std::to_string(n));
    test::FaultEnv env;
    env.FillDisk(n);
    try {
      AddIndex(d.path(), "T", def, &env);
      break;  // the build got through
    } catch (const EngineError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kIo);
      EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
    }
    ASSERT_FALSE(env.failed_paths().empty());
    spill_failed = spill_failed || env.failed_paths().front() == spill;
    EXPECT_TRUE(DirFiles(d.path()) == before);
    EXPECT_TRUE(HoldsFiles(d.path(), {"T.DB", "T.PX"}));
  }
  EXPECT_TRUE(spill_failed);
  EXPECT_EQ(ListIndexes(d.path(), "T").size(), 2u);
  EXPECT_TRUE(IndexesHoldTheirRows(d.path(), "T", 1));
  EXPECT_TRUE(HoldsFiles(d.path(), {"T.DB", "T.PX", "T.X02", "T.Y02"}));
}

// A build killed while its runs were on disk leaves the spill file; the
// next open of the table removes it.
TEST(SecondaryIndexTest, NextOpenRemovesALeftSpillFile) {
  test::TempDir d;
  Table::Create(d.path(), "T", {Field("Name", FieldType::kAlpha, 20)}, 0);
  std::ofstream(d.File(SortRunsName("T"))) << "runs of a build that was killed";
  EXPECT_TRUE(NeedsRecovery(Env::Default(), d.path(), "T.DB"));
  Table::Open(d.path(), "T", false);
  EXPECT_TRUE(HoldsFiles(d.path(), {"T.DB"}));
}

// A unique index is refused over records whose index fields compare equal
// by its own comparison, and no file of it is left.
TEST(SecondaryIndexTest, UniqueIndexRefusesEqualValues) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool case_insensitive;
    bool refused;
  };
  const Case cases[] = {
      {"distinct", {"abc", "abd", "ab"}, false, false},
      {"same letters, other case", {"abc", "ABC"}, false, false},
      {"equal once folded", {"abc", "ABC"}, true, true},
      {"equal, far apart in the table", {"b", "a", "c", "b"}, false, true},
      {"equal beyond eight bytes", {"a long shared title 1", "a long shared title 1"}, false, true},
  };
  // In memory, and with every row a run of its own: equal rows meet in the
  // merge of the runs.
  for (size_t budget : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(budget == 0 ? "sorted in memory" : "sorted in runs");
    std::unique_ptr<SortBudgetFor> small;
    if (budget > 0) small = std::make_unique<SortBudgetFor>(budget);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      test::TempDir d;
      Table::Create(d.path(), "U", {Field("Name", FieldType::kAlpha, 30)}, 0);
      {
        auto t = Table::Open(d.path(), "U", true);
        for (const std::string& n : c.names) t->Append({Value::Str(n)});
        t->Close();
      }
      IndexDef def;
      def.name = "Once";
      def.fields = {"Name"};
      def.unique = true;
      def.case_insensitive = c.case_insensitive;
      if (c.refused) {
        EXPECT_TRUE(test::RaisesError([&] { AddIndex(d.path(), "U", def); },
                                      ErrorKind::kKeyViolation, {"index Once is unique"}));
        EXPECT_EQ(ListIndexes(d.path(), "U").size(), 0u);
        EXPECT_TRUE(CheckTable(d.path(), "U").empty());
        EXPECT_TRUE(HoldsFiles(d.path(), {"U.DB"}));
      } else {
        AddIndex(d.path(), "U", def);
        EXPECT_TRUE(IndexesHoldTheirRows(d.path(), "U", 1));
      }
    }
  }
}

// A seek lands on the first entry not below its values, and record() names
// that entry's record, whatever entry the cursor stood on before: a walk of
// ascending values (the next value's entries follow the last one's), of
// descending ones and of values picked at random, with values between and
// beyond those the table holds, over an index of many blocks, before and
// after changes that move records within their blocks.
TEST(SecondaryIndexTest, SeeksFindTheSameEntryFromAnyPlace) {
  test::TempDir d;
  Table::Create(d.path(), "T",
                {Field("ID", FieldType::kLong, 4), Field("Num", FieldType::kLong, 4)}, 1);
  {
    auto t = Table::Open(d.path(), "T", true);
    // Values 0, 2, 4 ... three records each (one with none now and then).
    for (int64_t id = 1; id <= 3000; ++id) {
      t->Append({Value::Int(id * 2), id % 97 == 0 ? Value::Null() : Value::Int(id / 3 * 2)});
    }
    t->Close();
  }
  for (bool descending : {false, true}) {
    IndexDef def;
    def.name = descending ? "NumDown" : "Num";
    def.fields = {"Num"};
    def.descending = descending;
    AddIndex(d.path(), "T", def);
  }
  auto t = Table::Open(d.path(), "T", true);
  std::mt19937 rng(5);
  std::vector<int64_t> up;
  for (int64_t v = -3; v <= 2004; ++v) up.push_back(v);
  std::vector<int64_t> down(up.rbegin(), up.rend());
  std::vector<int64_t> random = up;
  std::shuffle(random.begin(), random.end(), rng);
  random.resize(300);
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      // Records put between others (odd keys) and removed: slots move.
      for (int64_t id = 1; id < 6000; id += 14) t->Append({Value::Int(id), Value::Int(id / 6 * 2)});
      for (int64_t id = 8; id < 6000; id += 34) t->Delete(t->SeekKey({Value::Int(id)}));
      t->Flush();
    }
    for (const char* index : {"Num", "NumDown"}) {
      // The entries in index order: their records and values.
      std::vector<std::pair<RecordId, Value>> entries;
      std::unique_ptr<IndexCursor> all = t->OpenIndex(index);
      for (all->First(); all->Valid(); all->Next()) {
        entries.push_back({all->record(), t->ReadField(all->record(), 1)});
      }
      ASSERT_EQ(entries.size(), t->record_count());
      for (const auto* order : {&up, &down, &random}) {
        SCOPED_TRACE(std::string(index) +
                     (order == &up     ? ", up"
                      : order == &down ? ", down"
                                       : ", random") +
                     ", round " + std::to_string(round));
        std::unique_ptr<IndexCursor> c = t->OpenIndex(index);
        for (int64_t v : *order) {
          const Record probe{Value::Int(v)};
          // The first entry not below v, found by walking from the start.
          size_t want = 0;
          for (all->First(); all->Valid() && all->ComparePrefix(probe) < 0; all->Next()) ++want;
          c->Seek(probe);
          ASSERT_EQ(c->Valid(), want < entries.size()) << v;
          // The entry and up to three after it name their own records; the
          // cursor stays on the last one read, so that the next seek starts
          // on, before or after its entry.
          const size_t n = 1 + static_cast<size_t>(v & 3);
          for (size_t k = want; k < want + n && k < entries.size(); ++k) {
            if (k > want) c->Next();
            ASSERT_TRUE(c->Valid()) << v;
            ASSERT_TRUE(c->record() == entries[k].first) << v << ", entry " << k;
            ASSERT_TRUE(t->ReadField(c->record(), 1) == entries[k].second) << v;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace pdx
