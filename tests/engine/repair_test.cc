// Repair of damaged tables: each kind of damage done to copies of real
// tables (the corpus's keyed tables with indexes and BLOBs) and of tables
// written here; after the repair the table passes the check and holds every
// record that could be read before, with the same values; the damaged files
// are kept byte for byte; a second repair finds nothing to do.  A power cut
// at any moment of a repair leaves the damaged table or the repaired one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "platform/engine/check.h"
#include "platform/engine/index.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/primary_index.h"
#include "platform/engine/internal/secondary_index.h"
#include "platform/engine/repair.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"
#include "tests/support/power_cut_env.h"

namespace pdx {
namespace {

namespace fs = std::filesystem;
using test::Field;
using test::ReadBytes;
using test::Text;
using test::WriteBytes;

// Record n of the tables written here: memos in the leader, sub-allocated
// and in blocks of their own; Cyrillic text.
Value Memo(int n) {
  static const size_t kSizes[] = {0, 6, 300, 0, 40};
  size_t size = n % 97 == 5 ? 5000 : kSizes[n % 5];
  return size == 0 ? Value() : Text(std::string(size, static_cast<char>('a' + n % 26)));
}

void WriteBooks(const std::string& dir, int count) {
  Table::Create(dir, "BOOKS",
                {Field("ID", FieldType::kLong, 4), Field("Title", FieldType::kAlpha, 40),
                 Field("City", FieldType::kAlpha, 20), Field("Notes", FieldType::kMemo, 20),
                 Field("Year", FieldType::kShort, 2)},
                1);
  {
    // Inserted out of key order: blocks split, and the chain no longer runs
    // through the file in block order.
    std::vector<int> ids(count);
    for (int i = 0; i < count; ++i) ids[i] = i + 1;
    std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
    std::unique_ptr<Table> t = Table::Open(dir, "BOOKS", true);
    for (int n : ids) {
      t->Append({Value::Int(n * 3), Value::Str(text::A("Книга ") + std::to_string(n % 613)),
                 Value::Str(n % 3 == 0 ? "" : text::A("Город ") + std::to_string(n % 17)), Memo(n),
                 Value::Int(1900 + n % 120)});
    }
    t->Close();
  }
  AddIndex(dir, "BOOKS", IndexDef{"City", {"City"}, false, false, false, false});
  AddIndex(dir, "BOOKS", IndexDef{"ByTitle", {"Title"}, false, false, true, false});
}

// An unkeyed table with a block freed by deletes and an index.
void WriteLog(const std::string& dir, int count) {
  Table::Create(dir, "LOG",
                {Field("N", FieldType::kLong, 4), Field("Text", FieldType::kAlpha, 30),
                 Field("Notes", FieldType::kMemo, 10)},
                0);
  {
    std::unique_ptr<Table> t = Table::Open(dir, "LOG", true);
    for (int n = 1; n <= count; ++n) {
      t->Append({Value::Int(count - n), Value::Str("entry " + std::to_string(n)), Memo(n)});
    }
    if (count >= 200) {
      RecordId r = t->First();
      for (int k = 0; k < 80; ++k) r = t->Next(r);
      for (int k = 0; k < 90; ++k) r = t->Delete(r);
    }
    t->Close();
  }
  AddIndex(dir, "LOG", IndexDef{"N", {"N"}, false, false, false, false});
}

// The table a case starts from: its directory, made afresh for each case.
struct Source {
  const char* name;
  const char* table;  // file name
  std::function<void(const std::string& dir)> make;
};

std::function<void(const std::string&)> FromCorpus(const std::string& sub,
                                                   const std::string& base) {
  return [sub, base](const std::string& dir) {
    const std::string from = std::string(CORPUS_DIR) + "/" + sub;
    for (const auto& e : fs::directory_iterator(from)) {
      const std::string n = e.path().filename().string();
      if (n.size() > base.size() && n.compare(0, base.size() + 1, base + ".") == 0) {
        fs::copy_file(e.path(), dir + "/" + n);
        fs::permissions(dir + "/" + n, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::add);
      }
    }
  };
}

const Source kSources[] = {
    {"BOOKS written here", "BOOKS.DB", [](const std::string& d) { WriteBooks(d, 2000); }},
    {"LOG written here, unkeyed", "LOG.DB", [](const std::string& d) { WriteLog(d, 1500); }},
    {"corpus CUSTOMER (X06, memos)", "CUSTOMER.DB",
     FromCorpus("leonhad-paradoxdriver/db", "CUSTOMER")},
    {"corpus testtab (XG0, memo and binary)", "testtab.DB",
     FromCorpus("ParadoxReader-net", "testtab")},
    {"corpus zakazky (3988 records, XG0)", "zakazky.db",
     FromCorpus("ParadoxReader-net", "zakazky")},
    {"corpus AREACODES (16K blocks)", "AREACODES.DB",
     FromCorpus("leonhad-paradoxdriver/db", "AREACODES")},
};

// A record of the sound table and where it lies.
struct Placed {
  Record rec;
  uint16_t block;
  int slot;
};

// What a case starts from and what it expects after the repair.
struct Ctx {
  std::string dir, table, base;
  Header header;
  std::vector<Placed> model;     // the sound table, in chain order
  std::vector<bool> present;     // per model record: expected after the repair
  std::vector<Record> expected;  // per model record: its values after the repair
  std::vector<Record> aside;     // expected in the duplicates table
  std::vector<SecondaryIndex> indexes;
  std::vector<std::string> lost_indexes;  // names expected to be gone
  bool lost_counted = true;               // the report counts the records lost
  bool applies = true;

  std::string Path(const std::string& ext) const {
    std::string f = FindTableFile(Env::Default(), dir, WithExtension(table, ext));
    return f.empty() ? "" : dir + "/" + f;
  }
  std::string Db() const { return dir + "/" + table; }
  uint64_t Offset(uint16_t block) const { return header.BlockOffset(block); }
  // The chain, as the sound file has it.
  std::vector<uint16_t> Chain() const {
    std::vector<uint16_t> out;
    for (const Placed& p : model) {
      if (out.empty() || out.back() != p.block) out.push_back(p.block);
    }
    return out;
  }
  void LoseBlock(uint16_t b) {
    for (size_t i = 0; i < model.size(); ++i) {
      if (model[i].block == b) present[i] = false;
    }
  }
};

void Patch(const std::string& path, const std::function<void(std::string*)>& f) {
  std::string bytes = ReadBytes(path);
  f(&bytes);
  WriteBytes(path, bytes);
}

// The first record with a BLOB stored in the .MB: its model index, field
// and the file offset of the field; false when there is none.
bool FindStoredBlob(const Ctx& c, size_t* index, size_t* field, uint64_t* at) {
  const std::vector<int> offsets = FieldOffsets(c.header.fields);
  const std::string db = ReadBytes(c.Db());
  for (size_t i = 0; i < c.model.size(); ++i) {
    for (size_t k = 0; k < c.header.fields.size(); ++k) {
      const FieldDef& f = c.header.fields[k];
      if (!IsBlobType(f.type)) continue;
      uint64_t off = c.Offset(c.model[i].block) + 6 +
                     static_cast<uint64_t>(c.model[i].slot) * c.header.record_size + offsets[k];
      if (DecodeBlobDescriptor(f, db.data() + off).length > static_cast<uint32_t>(f.size - 10)) {
        *index = i;
        *field = k;
        *at = off;
        return true;
      }
    }
  }
  return false;
}

struct Damage {
  const char* name;
  std::function<void(Ctx&)> apply;
};

const Damage kDamages[] = {
    {"primary index missing",
     [](Ctx& c) {
       if (c.header.num_key_fields == 0)
         c.applies = false;
       else
         fs::remove(c.Path("PX"));
     }},
    {"primary index stale (its last leaf gone)",
     [](Ctx& c) {
       if (c.header.num_key_fields == 0) {
         c.applies = false;
         return;
       }
       std::vector<IndexLeaf> leaves =
           ReadPrimaryIndexLeaves(Env::Default(), c.Path("PX"), c.header);
       leaves.pop_back();
       WritePrimaryIndex(Env::Default(), c.Path("PX"), c.header, leaves);
     }},
    {"index rows (.X) missing",
     [](Ctx& c) {
       if (c.indexes.empty()) {
         c.applies = false;
         return;
       }
       // A .XGn takes the index's definition with it; a .Xnn's name gives it.
       if (c.indexes[0].composite) c.lost_indexes.push_back(c.indexes[0].def.name);
       fs::remove(c.dir + "/" + c.indexes[0].x_file);
     }},
    {"index rows (.X) cut short",
     [](Ctx& c) {
       if (c.indexes.empty()) {
         c.applies = false;
         return;
       }
       const std::string x = c.dir + "/" + c.indexes[0].x_file;
       fs::resize_file(x, GetU16(ReadBytes(x).data() + 2) + 6);  // rows gone
     }},
    {"index tree (.Y) missing",
     [](Ctx& c) {
       if (c.indexes.empty())
         c.applies = false;
       else
         fs::remove(c.dir + "/" + c.indexes[0].y_file);
     }},
    {"index tree (.Y) cut short",
     [](Ctx& c) {
       if (c.indexes.empty()) {
         c.applies = false;
         return;
       }
       const std::string y = c.dir + "/" + c.indexes[0].y_file;
       fs::resize_file(y, GetU16(ReadBytes(y).data() + 2));
     }},
    {"wrong record count",
     [](Ctx& c) {
       Patch(c.Db(), [](std::string* b) { PutU32(b->data() + 6, GetU32(b->data() + 6) + 7); });
     }},
    {"block chain broken after the first block",
     [](Ctx& c) {
       if (c.Chain().size() < 3)
         c.applies = false;
       else
         Patch(c.Db(), [&](std::string* b) { PutU16(b->data() + c.Offset(c.Chain()[0]), 0); });
     }},
    {"header's first-block pointer 0",
     [](Ctx& c) { Patch(c.Db(), [](std::string* b) { PutU16(b->data() + 0x0E, 0); }); }},
    {"block chain looping back",
     [](Ctx& c) {
       std::vector<uint16_t> chain = c.Chain();
       if (chain.size() < 3)
         c.applies = false;
       else
         Patch(c.Db(), [&](std::string* b) { PutU16(b->data() + c.Offset(chain[1]), chain[0]); });
     }},
    {"block left out of the chain",
     [](Ctx& c) {
       std::vector<uint16_t> chain = c.Chain();
       if (chain.size() < 3) {
         c.applies = false;
         return;
       }
       Patch(c.Db(), [&](std::string* b) {
         PutU16(b->data() + c.Offset(chain[0]), chain[2]);
         PutU16(b->data() + c.Offset(chain[2]) + 2, chain[0]);
       });
     }},
    {"block overwritten with garbage",
     [](Ctx& c) {
       std::vector<uint16_t> chain = c.Chain();
       const uint16_t victim = chain[chain.size() / 2];
       Patch(c.Db(), [&](std::string* b) {
         std::mt19937 rng(victim);
         char* p = b->data() + c.Offset(victim);
         for (int k = 0; k < c.header.block_size(); ++k) p[k] = static_cast<char>(rng());
         PutU16(p + 4, 0x7FFF);  // an impossible record count, whatever the rest says
       });
       c.LoseBlock(victim);
       c.lost_counted = c.header.num_key_fields > 0;  // as the primary index counts them
     }},
    // A block whose links are wrong but whose records read loses nothing:
    // it is placed by key, or by its neighbours' links in a table without
    // a key (the records keep their order).
    {"next link past the end of the file over intact records",
     [](Ctx& c) {
       std::vector<uint16_t> chain = c.Chain();
       Patch(c.Db(), [&](std::string* b) {
         PutU16(b->data() + c.Offset(chain[chain.size() / 2]), 0xFFF0);
       });
     }},
    {"head scribbled over intact records",
     [](Ctx& c) {
       // Both links and the record count impossible.
       std::vector<uint16_t> chain = c.Chain();
       Patch(c.Db(), [&](std::string* b) {
         std::memcpy(b->data() + c.Offset(chain[chain.size() / 2]), "\xEF\xBE\xFE\xCA\x01\x80", 6);
       });
     }},
    // A head that looks sound over records that do not read: those are
    // lost, and counted.
    {"plausible head over garbage records",
     [](Ctx& c) {
       std::vector<uint16_t> chain = c.Chain();
       const uint16_t victim = chain[chain.size() / 2];
       size_t count = 0;
       for (const Placed& p : c.model) count += p.block == victim;
       Patch(c.Db(), [&](std::string* b) {
         std::mt19937 rng(victim);
         char* p = b->data() + c.Offset(victim) + 6;
         for (size_t k = 0; k < count * c.header.record_size; ++k) p[k] = static_cast<char>(rng());
       });
       c.LoseBlock(victim);
     }},
    {"file cut inside a block",
     [](Ctx& c) {
       // The block the file ends in keeps its first two records.
       const uint16_t last = c.header.total_blocks;
       fs::resize_file(c.Db(), c.Offset(last) + 6 + 2 * c.header.record_size + 3);
       for (size_t i = 0; i < c.model.size(); ++i) {
         if (c.model[i].block == last && c.model[i].slot >= 2) c.present[i] = false;
       }
     }},
    {"BLOB reference dangling",
     [](Ctx& c) {
       size_t i, k;
       uint64_t at;
       if (!FindStoredBlob(c, &i, &k, &at)) {
         c.applies = false;
         return;
       }
       const FieldDef& f = c.header.fields[k];
       Patch(c.Db(), [&](std::string* b) { PutU32(b->data() + at + f.size - 10, 0x7FFFFFFF); });
       c.expected[i][k] = Value();
     }},
    {"duplicate key",
     [](Ctx& c) {
       if (c.header.num_key_fields == 0 || c.model.size() < 2 ||
           c.model[1].block != c.model[0].block) {
         c.applies = false;
         return;
       }
       int key_bytes = 0;
       for (int k = 0; k < c.header.num_key_fields; ++k)
         key_bytes += FieldBytes(c.header.fields[k]);
       const uint64_t rec0 = c.Offset(c.model[0].block) + 6;
       Patch(c.Db(), [&](std::string* b) {
         std::memcpy(b->data() + rec0 + c.header.record_size, b->data() + rec0, key_bytes);
       });
       c.present[1] = false;
       Record aside = c.model[1].rec;
       for (int k = 0; k < c.header.num_key_fields; ++k) aside[k] = c.model[0].rec[k];
       c.aside.push_back(aside);
     }},
};

std::string IndexText(const IndexDef& d) {
  std::string s = d.name + "(";
  for (const std::string& f : d.fields) s += f + ";";
  return s + ")" + (d.primary ? "p" : "") + (d.unique ? "u" : "") +
         (d.case_insensitive ? "i" : "") + (d.descending ? "d" : "");
}

std::vector<std::string> Indexes(const std::string& dir, const std::string& table) {
  std::vector<std::string> out;
  for (const IndexDef& d : ListIndexes(dir, table)) out.push_back(IndexText(d));
  std::sort(out.begin(), out.end());
  return out;
}

std::map<std::string, std::string> FilesOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out[e.path().filename().string()] = ReadBytes(e.path().string());
  return out;
}

class RepairTest : public testing::TestWithParam<size_t> {};

// Whether the check finds the table as its source wrote it: without a
// fault, but for one row of zakazky's index, which names a data block its
// record has left (as the program that wrote the file left it).
bool Sound(const std::vector<std::string>& faults, const std::string& table) {
  if (table != "zakazky.db") return faults.empty();
  return faults.size() == 1 &&
         faults[0].find("index ISKUPINA names the wrong data block in 1 row") != std::string::npos;
}

TEST_P(RepairTest, EveryDamageIsRepaired) {
  const Source& src = kSources[GetParam()];
  SCOPED_TRACE(src.name);
  if (std::string(src.name).rfind("corpus", 0) == 0 && !fs::exists(CORPUS_DIR)) GTEST_SKIP();
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    test::TempDir tmp;
    src.make(tmp.path());
    Ctx c;
    c.dir = tmp.path();
    c.table = src.table;
    c.base = c.table.substr(0, c.table.rfind('.'));
    {
      std::unique_ptr<Table> t = Table::Open(c.dir, c.table, false);
      c.header = t->header();
      for (RecordId r = t->First(); r.valid(); r = t->Next(r))
        c.model.push_back({t->Read(r), r.block, r.slot});
      c.indexes = t->secondary_indexes();
    }
    ASSERT_TRUE(Sound(CheckTable(c.dir, c.table), c.table))
        << test::JoinFaults(CheckTable(c.dir, c.table));
    const std::vector<std::string> indexes_before = Indexes(c.dir, c.table);
    c.present.assign(c.model.size(), true);
    for (const Placed& p : c.model) c.expected.push_back(p.rec);
    d.apply(c);
    if (!c.applies) continue;
    const std::map<std::string, std::string> damaged = FilesOf(c.dir);

    // A dry run says what it would do and writes nothing.
    RepairReport dry = RepairTable(c.dir, c.table, true);
    EXPECT_TRUE(dry.damaged);
    EXPECT_FALSE(dry.written);
    EXPECT_TRUE(FilesOf(c.dir) == damaged) << "the dry run changed the directory";

    RepairReport r = RepairTable(c.dir, c.table, false);
    std::string report;
    for (const std::string& l : r.lines) report += l + "\n";
    SCOPED_TRACE(report);
    EXPECT_TRUE(r.damaged);
    EXPECT_TRUE(r.written);
    // The dry run's report is the repair's, up to what the writing adds.
    ASSERT_FALSE(dry.lines.empty());
    ASSERT_GT(r.lines.size(), dry.lines.size());
    EXPECT_TRUE(std::equal(dry.lines.begin(), dry.lines.end() - 1, r.lines.begin()));
    EXPECT_EQ(dry.lines.back(), "Dry run: nothing was written.");

    std::vector<Record> want;
    for (size_t i = 0; i < c.model.size(); ++i) {
      if (c.present[i]) want.push_back(c.expected[i]);
    }
    EXPECT_TRUE(test::TableHolds(c.dir, c.table, want));
    EXPECT_EQ(r.kept, want.size());
    if (c.lost_counted) {
      EXPECT_EQ(r.lost, c.model.size() - want.size() - c.aside.size());
    }

    // Every damaged file is kept, byte for byte, beside the repaired table.
    for (const auto& [name, bytes] : damaged) {
      if (name.rfind(c.base + ".", 0) != 0) continue;
      EXPECT_EQ(ReadBytes(c.dir + "/" + name + ".damaged-1"), bytes) << name;
    }
    std::vector<std::string> indexes_want;
    for (const std::string& i : indexes_before) {
      bool lost = false;
      for (const std::string& l : c.lost_indexes) lost = lost || i.rfind(l + "(", 0) == 0;
      if (!lost) indexes_want.push_back(i);
    }
    EXPECT_EQ(Indexes(c.dir, c.table), indexes_want);
    if (c.aside.empty()) {
      EXPECT_EQ(r.duplicates_table, "");
    } else {
      EXPECT_EQ(r.duplicates_table, c.base + "-duplicates-1." + c.table.substr(c.base.size() + 1));
      EXPECT_TRUE(test::TableHolds(c.dir, r.duplicates_table, c.aside));
    }

    RepairReport again = RepairTable(c.dir, c.table, false);
    EXPECT_FALSE(again.damaged) << again.lines.back();
    ASSERT_EQ(again.lines.size(), 1u);
    EXPECT_EQ(again.lines[0], c.table + ": nothing to repair");
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, RepairTest, testing::Range<size_t>(0, std::size(kSources)));

// A sound table is left as it is, byte for byte.
TEST(RepairTableTest, SoundTableHasNothingToRepair) {
  test::TempDir tmp;
  WriteLog(tmp.path(), 300);
  const auto before = FilesOf(tmp.path());
  for (bool dry : {true, false}) {
    RepairReport r = RepairTable(tmp.path(), "LOG", dry);
    EXPECT_FALSE(r.damaged);
    EXPECT_EQ(r.lines, std::vector<std::string>{"LOG.DB: nothing to repair"});
    EXPECT_TRUE(FilesOf(tmp.path()) == before);
  }
}

// A header that cannot be read leaves nothing to rebuild the table from:
// the repair says so, and touches nothing.
TEST(RepairTableTest, UnreadableHeaderCannotBeRepaired) {
  struct Case {
    const char* name;
    std::function<void(std::string*)> damage;
    std::string message;  // after "<dir>/LOG.DB: "
  };
  const Case cases[] = {
      {"file type", [](std::string* b) { (*b)[4] = static_cast<char>(195); },
       "unknown file type 195"},
      {"field count 0", [](std::string* b) { PutU16(b->data() + 0x21, 0); },
       "impossible field count 0"},
      {"record size", [](std::string* b) { PutU16(b->data(), 7); },
       "record size 7 disagrees with the field sizes (44)"},
      {"cut inside the header", [](std::string* b) { b->resize(0x30); },
       "file too short for a Paradox header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    WriteLog(tmp.path(), 50);
    Patch(tmp.File("LOG.DB"), c.damage);
    const auto before = FilesOf(tmp.path());
    EXPECT_TRUE(test::RaisesExactly(
        [&] { RepairTable(tmp.path(), "LOG", false); }, ErrorKind::kCorrupt,
        tmp.File("LOG.DB") + ": " + c.message + "; the table cannot be repaired"));
    EXPECT_TRUE(FilesOf(tmp.path()) == before);
  }
}

// A table another user writes is not repaired under it.
TEST(RepairTableTest, TableInUseIsBusy) {
  test::TempDir tmp;
  WriteLog(tmp.path(), 50);
  std::unique_ptr<Table> t = Table::Open(tmp.path(), "LOG", true);
  EXPECT_TRUE(test::RaisesError([&] { RepairTable(tmp.path(), "LOG", false); }, ErrorKind::kBusy,
                                {"LOG.DB", "busy"}));
}

// Many records: a chain broken in the middle, a wrong count, and six bytes
// scribbled over the head of another block.
TEST(RepairTableTest, HundredThousandRecords) {
  test::TempDir tmp;
  const int n = 100000;
  Table::Create(tmp.path(), "BIG",
                {Field("ID", FieldType::kLong, 4), Field("Title", FieldType::kAlpha, 30),
                 Field("Year", FieldType::kShort, 2)},
                1);
  std::vector<Record> model;
  {
    std::unique_ptr<Table> t = Table::Open(tmp.path(), "BIG", true);
    for (int i = 1; i <= n; ++i) {
      model.push_back({Value::Int(i), Value::Str("title " + std::to_string(i * 7919 % n)),
                       Value::Int(1900 + i % 120)});
      t->Append(model.back());
    }
    t->Close();
  }
  AddIndex(tmp.path(), "BIG", IndexDef{"ByTitle", {"Title"}, false, false, true, false});
  Patch(tmp.File("BIG.DB"), [](std::string* b) {
    Header h = ParseHeader("BIG.DB", b->substr(0, GetU16(b->data() + 2)), b->size());
    PutU16(b->data() + h.BlockOffset(h.total_blocks / 2), 0);
    PutU32(b->data() + 6, 12345);
    std::memcpy(b->data() + h.BlockOffset(h.total_blocks / 3), "\x13\x37\xC0\xDE\x7F\xFF", 6);
  });
  RepairReport r = RepairTable(tmp.path(), "BIG", false);
  EXPECT_TRUE(r.written);
  EXPECT_EQ(r.lost, 0u);
  EXPECT_TRUE(test::TableHolds(tmp.path(), "BIG", model));
  EXPECT_EQ(Indexes(tmp.path(), "BIG"), (std::vector<std::string>{"(ID;)pu", "ByTitle(Title;)i"}));
}

// A power cut at any moment of a repair: the next boot finds the damaged
// table as it was (with at most the damaged files' copies beside it) or the
// repaired one (its last steps finished by the next open or repair); a
// repair then ends with the repaired table.
TEST(RepairTableTest, PowerCutAtAnyMomentLeavesOneTableOrTheOther) {
  const std::string dir = "/disk";
  test::PowerCutEnv made;
  made.AddDirectory(dir);
  Table::Create(dir, "BOOKS",
                {Field("ID", FieldType::kLong, 4), Field("Title", FieldType::kAlpha, 20),
                 Field("Notes", FieldType::kMemo, 12)},
                1, &made);
  std::vector<Record> model;
  {
    std::unique_ptr<Table> t = Table::Open(dir, "BOOKS", true, &made);
    for (int i = 1; i <= 150; ++i) {
      model.push_back({Value::Int(i), Value::Str("b" + std::to_string(i)), Memo(i)});
      t->Append(model.back());
    }
    t->Close();
  }
  AddIndex(dir, "BOOKS", IndexDef{"ByTitle", {"Title"}, false, false, true, false}, &made);
  {
    // The header's first-block pointer lost.
    std::unique_ptr<File> f = made.Open(dir + "/BOOKS.DB", OpenMode::kReadWrite);
    f->Write(0x0E, std::string(2, '\0'));
    f->Sync();
  }
  std::unique_ptr<test::PowerCutEnv> damaged = made.AfterCut(false, 0);
  auto files = [&](Env* env) {
    std::map<std::string, std::string> out;
    for (const std::string& e : env->ListDir(dir)) {
      std::unique_ptr<File> f = env->Open(dir + "/" + e, OpenMode::kRead);
      std::string b(f->Size(), '\0');
      f->Read(0, b.size(), b.data());
      out[e] = b;
    }
    return out;
  };
  const auto before = files(damaged.get());
  bool finished = false;
  int cuts = 0;
  for (int cut = 1; !finished; ++cut) {
    cuts = cut;
    SCOPED_TRACE("cut at operation " + std::to_string(cut));
    std::unique_ptr<test::PowerCutEnv> env = damaged->AfterCut(false, 0);
    env->CutAt(cut);
    try {
      RepairTable(dir, "BOOKS", false, env.get());
      finished = !env->cut();
    } catch (const EngineError&) {
      ASSERT_TRUE(env->cut());
    }
    std::unique_ptr<test::PowerCutEnv> boot =
        env->AfterCut(cut % 2 == 0, static_cast<uint32_t>(cut));
    const auto now = files(boot.get());
    bool as_before = true;
    for (const auto& [name, bytes] : before) {
      auto it = now.find(name);
      as_before = as_before && it != now.end() && it->second == bytes;
    }
    if (!as_before) {
      // Past the commit: the table opens (finishing the change) as repaired.
      std::unique_ptr<Table> t = Table::Open(dir, "BOOKS", false, boot.get());
      EXPECT_TRUE(test::SameRecords(test::ReadAll(*t), model));
    }
    RepairTable(dir, "BOOKS", false, boot.get());
    std::unique_ptr<Table> t = Table::Open(dir, "BOOKS", false, boot.get());
    EXPECT_TRUE(test::SameRecords(test::ReadAll(*t), model));
    t.reset();
    EXPECT_TRUE(CheckTable(dir, "BOOKS", boot.get()).empty());
    // The damaged .DB is kept under some number.
    bool kept = false;
    for (const auto& [name, bytes] : files(boot.get())) {
      kept = kept || (name.rfind("BOOKS.DB.damaged-", 0) == 0 && bytes == before.at("BOOKS.DB"));
    }
    EXPECT_TRUE(kept);
    if (HasFailure()) break;
  }
  // Every write, sync, rename and removal of the repair was a cut once.
  EXPECT_GT(cuts, 20);
}

}  // namespace
}  // namespace pdx
