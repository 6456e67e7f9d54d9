// A damaged or foreign file in a table's place, opened every way there is:
// through the engine for reading, for writing and for a restructure (written
// and locked exclusive), through a table component for writing and for
// reading only, and verified.  Each way ends in the engine's message naming
// the file and the fault (or, where the open cannot see the damage, in the
// walk's or the verification's), the process goes on, and not one byte of
// the table's files changes.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

#include "platform/db/database_error.h"
#include "platform/db/table.h"
#include "platform/engine/check.h"
#include "platform/engine/error.h"
#include "platform/engine/table.h"
#include "test_env.h"
#include "tests/support/bytes.h"
#include "tests/support/read_only_env.h"

namespace db {
namespace {

using pdx::FieldType;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The good table: Id AutoInc, Name A20, Notes M11 (leader 1); 35-byte
// records, 58 to a 2048-byte block, 130 records in blocks 1 -> 2 -> 3.
// Record 1's memo has a block of its own in the .MB, record 2's shares one.
constexpr int kRecords = 130;
constexpr int kRecordSize = 35;
constexpr int kNotesOffset = 24;

struct Files {
  std::string db, mb;
};

// What a case gives: the message of the open (every way, or only the ways
// that write when the case refuses writes), else of a walk over every
// record; and the verification's (without the command that repairs the
// table, which the test adds), which every way that writes gives too: an
// open for writing verifies the table.  "" is success.  Each text is the
// part after the directory and "/"; a "*" in it stands for the directory.
struct Outcome {
  std::string open;
  std::string walk = "";
  std::string verify = "";
};

struct Case {
  const char* name;
  std::function<void(Files*)> patch;
  Outcome want;
  std::function<void(const std::string& dir)> place = nullptr;  // instead of writing the files
  bool writes_refused = false;
};

class DamagedTableTest : public test::Catalogue {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/damaged_table.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    test::MakeTable(
        dir, "GOOD.DB",
        {test::Field("Id", FieldType::kAutoInc), test::Field("Name", FieldType::kAlpha, 20),
         test::Field("Notes", FieldType::kMemo, 11)},
        0);
    {
      auto t = pdx::Table::Open(dir, "GOOD.DB", true);
      for (int n = 1; n <= kRecords; ++n) {
        pdx::Value memo;
        if (n == 1) memo = pdx::Value::Str(std::string(3000, 'a'));
        if (n == 2) memo = pdx::Value::Str(std::string(100, 'b'));
        t->Append({pdx::Value(), pdx::Value::Str("name " + std::to_string(n)), memo});
      }
      t->Close();
    }
    good_ = new Files{ReadFile(dir + "/GOOD.DB"), ReadFile(dir + "/GOOD.MB")};
    std::filesystem::remove_all(dir);
  }
  static void TearDownTestSuite() { delete good_; }

  static uint16_t HeaderSize() { return pdx::test::GetU16(good_->db.data() + 2); }
  static size_t Block(int n) { return HeaderSize() + static_cast<size_t>(n - 1) * 2048; }
  static size_t Descriptor(int record) {
    return Block(1) + 6 + static_cast<size_t>(record) * kRecordSize + kNotesOffset + 1;
  }

  // Every entry of the directory with its bytes ("<fifo>" and "<dir>" for
  // the entries that are not regular files).
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir())) {
      std::string name = e.path().filename().string();
      if (e.is_fifo()) {
        out[name] = "<fifo>";
      } else if (e.is_directory()) {
        out[name] = "<dir>";
      } else {
        out[name] = ReadFile(e.path().string());
      }
    }
    return out;
  }

  static Files* good_;
};

Files* DamagedTableTest::good_ = nullptr;

void Put16(std::string* s, size_t at, uint16_t v) {
  pdx::test::PutU16(s->data() + at, v);
}

// The message of `f`'s error, "" when it raised none.  Only the engine's
// and the layer's errors are expected; anything else fails the test.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const pdx::EngineError& e) {
    return e.what();
  } catch (const EDatabaseError& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "an error of another kind: " << e.what();
    return e.what();
  }
  return "";
}

void WalkEngine(pdx::Table& t) {
  for (pdx::RecordId id = t.First(); id.valid(); id = t.Next(id)) t.Read(id);
}

void WalkComponent(TTable& t) {
  for (t.First(); !t.Eof(); t.Next()) {
    for (int k = 0; k < t.FieldCount(); ++k) t.Fields(k)->AsString();
  }
}

TEST_F(DamagedTableTest, EveryWayOfOpeningGivesTheMessageAndChangesNothing) {
  const size_t fields = 0x78;  // field info of a level-7 table
  const std::string no_room = "record size 0 does not fit a block of 2048 bytes";
  const Case cases[] = {
      {"empty file",
       [](Files* f) { f->db.clear(); },
       {"GOOD.DB: file too short for a Paradox header"}},
      {"cut to half",
       [](Files* f) { f->db.resize(f->db.size() / 2); },
       {"GOOD.DB: header counts 3 blocks but the file is shorter"}},
      {"cut inside its header",
       [](Files* f) { f->db.resize(0x100); },
       {"GOOD.DB: header size beyond the end of the file"}},
      {"header scribbled",
       [](Files* f) { std::fill(f->db.begin(), f->db.begin() + 0x58, '\xC3'); },
       {"GOOD.DB: header size beyond the end of the file"}},
      {"field descriptions scribbled",
       [&](Files* f) { std::fill(f->db.begin() + fields, f->db.begin() + fields + 6, '\xC3'); },
       {"GOOD.DB: field 1 has an unknown type code 195"}},
      {"record size 0", [](Files* f) { Put16(&f->db, 0x00, 0); }, {"GOOD.DB: " + no_room}},
      {"record size 65535",
       [](Files* f) { Put16(&f->db, 0x00, 65535); },
       {"GOOD.DB: record size 65535 does not fit a block of 2048 bytes"}},
      {"header size 0",
       [](Files* f) { Put16(&f->db, 0x02, 0); },
       {"GOOD.DB: header size too small"}},
      {"field count 0",
       [](Files* f) { Put16(&f->db, 0x21, 0); },
       {"GOOD.DB: impossible field count 0"}},
      {"field count 255",
       [](Files* f) { Put16(&f->db, 0x21, 255); },
       {"GOOD.DB: field 4 has an unknown type code 0"}},
      {"block size code 0",
       [](Files* f) { f->db[0x05] = 0; },
       {"GOOD.DB: impossible block size code 0"}},
      {"a FIFO in its place",
       nullptr,
       {"GOOD.DB: cannot open: not a regular file"},
       [](const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/GOOD.DB").c_str(), 0644), 0); }},
      {"a directory in its place",
       nullptr,
       {"GOOD.DB: is a directory, not a table"},
       [](const std::string& dir) { std::filesystem::create_directory(dir + "/GOOD.DB"); }},
      // Damage only a walk finds: the open goes through.
      {"first-block pointer 0",
       [](Files* f) { Put16(&f->db, 0x0E, 0); },
       {"", "", "GOOD.DB: header names block 3 as the last block, the chain ends at 0"}},
      {"block chain loops",
       [](Files* f) { Put16(&f->db, Block(3), 2); },
       {"", "GOOD.DB: block chain broken between blocks 3 and 2",
        "GOOD.DB: block chain loops at block 2"}},
      {"record count disagrees",
       [](Files* f) { pdx::test::PutU32(f->db.data() + 0x06, 9999); },
       {"", "", "GOOD.DB: wrong record count: header says 9999, blocks hold 130"}},
      {"record count 4 billion",
       [](Files* f) { pdx::test::PutU32(f->db.data() + 0x06, 4000000000u); },
       {"", "", "GOOD.DB: wrong record count: header says 4000000000, blocks hold 130"}},
      {"cut inside its last block",
       [](Files* f) { f->db.resize(Block(3) + 6 + 5 * kRecordSize); },
       {"", "GOOD.DB: the file ends inside block 3, before the end of its records",
        "GOOD.DB: the file ends inside block 3, before the end of its records"}},
      {"last block written only as far as its records",
       [](Files* f) { f->db.resize(Block(3) + 6 + 14 * kRecordSize); },
       {""}},
      {"dangling BLOB reference",
       [](Files* f) { pdx::test::PutU32(f->db.data() + Descriptor(0), 0x1000FF); },
       {"", "GOOD.MB: BLOB reference 1048831 points outside the file",
        "GOOD.DB: record 1, field Notes: dangling BLOB reference (*/GOOD.MB: BLOB reference "
        "1048831 "
        "points outside the file)"}},
      {"BLOB file missing",
       nullptr,
       {"", "GOOD.MB: BLOB file is missing",
        "GOOD.DB: record 1, field Notes: dangling BLOB reference (*/GOOD.MB: BLOB file is "
        "missing)"},
       [](const std::string& dir) { WriteFile(dir + "/GOOD.DB", good_->db); }},
      {"cannot be opened for writing",
       [](Files*) {},
       {"GOOD.DB: cannot open: Permission denied"},
       nullptr,
       true},
  };
  pdx::test::ReadOnlyEnv no_write;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : std::filesystem::directory_iterator(dir())) std::filesystem::remove_all(e);
    if (c.place) {
      c.place(dir());
    } else {
      Files files = *good_;
      c.patch(&files);
      WriteFile(dir() + "/GOOD.DB", files.db);
      WriteFile(dir() + "/GOOD.MB", files.mb);
    }
    const std::map<std::string, std::string> before = Snapshot();
    pdx::Env* env = c.writes_refused ? static_cast<pdx::Env*>(&no_write) : pdx::Env::Default();
    // "*" in a text stands for the directory.
    auto full = [&](const std::string& detail) {
      if (detail.empty()) return detail;
      std::string out = dir() + "/" + detail;
      for (size_t at; (at = out.find('*')) != std::string::npos;) out.replace(at, 1, dir());
      return out;
    };
    auto engine = [&](bool writable, bool exclusive) {
      auto t = pdx::Table::Open(dir(), "GOOD", writable, env);
      if (exclusive) t->LockExclusive();
      WalkEngine(*t);
      t->Close();
    };
    auto component = [&](bool read_only) {
      TTable t;
      t.SetEnv(env);
      t.SetDatabaseName(test::kAlias);
      t.SetTableName("GOOD");
      t.SetReadOnly(read_only);
      t.Open();
      WalkComponent(t);
      t.Close();
    };
    struct Way {
      const char* name;
      bool writes;
      std::function<void()> run;
    };
    const Way ways[] = {
        {"engine, for reading", false, [&] { engine(false, false); }},
        {"engine, for writing", true, [&] { engine(true, false); }},
        {"engine, exclusive", true, [&] { engine(true, true); }},
        {"component", true, [&] { component(false); }},
        {"component, read only", false, [&] { component(true); }},
    };
    const std::string verify =
        full(c.writes_refused       ? ""
             : !c.want.open.empty() ? c.want.open
             : !c.want.verify.empty()
                 ? c.want.verify + " (to repair the table, run: pdx repair * GOOD.DB)"
                 : "");
    for (const Way& w : ways) {
      SCOPED_TRACE(w.name);
      const bool refused = !c.want.open.empty() && (!c.writes_refused || w.writes);
      EXPECT_EQ(MessageOf(w.run), refused                       ? full(c.want.open)
                                  : w.writes && !verify.empty() ? verify
                                                                : full(c.want.walk));
    }
    EXPECT_EQ(MessageOf([&] { pdx::VerifyTable(dir(), "GOOD", env); }), verify);
    EXPECT_EQ(MessageOf([&] {
                TTable t;
                t.SetEnv(env);
                t.SetDatabaseName(test::kAlias);
                t.SetTableName("GOOD");
                t.VerifyTable();
              }),
              verify);
    EXPECT_TRUE(before == Snapshot()) << "the table's files changed";
  }
}

// The damaged tables of the corpus (files other programs wrote), opened
// every way: the message (an open for writing verifies the table), and the
// files unchanged.
TEST_F(DamagedTableTest, DamagedCorpusTablesAreLeftAlone) {
  const std::string corpus = CORPUS_DIR;
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  struct CorpusCase {
    const char* path;  // in the corpus
    Outcome want;      // texts after the copied file's "PATH: "
  };
  const CorpusCase cases[] = {
      // Its .MB never came with it: eight BLOB references lead nowhere.
      {"teverett-paradoxReader/MEMBRE.DB",
       {"", "MEMBRE.MB: BLOB file is missing",
        "MEMBRE.DB: record 1, field Memo: dangling BLOB reference (*/MEMBRE.MB: BLOB file is "
        "missing)"}},
      {"leonhad-paradoxdriver/encrypt/encryptedmemo.db",
       {"encryptedmemo.db: encrypted tables are not supported"}},
      {"leonhad-paradoxdriver/encrypt/encrypted35.db",
       {"encrypted35.db: encrypted tables are not supported"}},
  };
  for (const CorpusCase& c : cases) {
    SCOPED_TRACE(c.path);
    for (const auto& e : std::filesystem::directory_iterator(dir())) std::filesystem::remove_all(e);
    const std::filesystem::path from = std::filesystem::path(corpus) / c.path;
    const std::string stem = from.stem().string();
    for (const auto& e : std::filesystem::directory_iterator(from.parent_path())) {
      if (e.path().stem().string() == stem) {
        std::filesystem::copy_file(e.path(), dir() + "/" + e.path().filename().string());
      }
    }
    const std::string table = from.filename().string();
    const std::map<std::string, std::string> before = Snapshot();
    auto full = [&](const std::string& detail) {
      if (detail.empty()) return detail;
      std::string out = dir() + "/" + detail;
      for (size_t at; (at = out.find('*')) != std::string::npos;) out.replace(at, 1, dir());
      return out;
    };
    const std::string first = c.want.open.empty() ? c.want.walk : c.want.open;
    // The verification's message, which an open for writing gives too.
    const std::string verified =
        c.want.open.empty()
            ? c.want.verify + " (to repair the table, run: pdx repair * " + table + ")"
            : c.want.open;
    for (bool writable : {false, true}) {
      const std::string want = writable ? verified : first;
      EXPECT_EQ(MessageOf([&] {
                  auto t = pdx::Table::Open(dir(), table, writable);
                  if (writable) t->LockExclusive();
                  WalkEngine(*t);
                  t->Close();
                }),
                full(want));
      EXPECT_EQ(MessageOf([&] {
                  TTable t;
                  t.SetDatabaseName(test::kAlias);
                  t.SetTableName(table);
                  t.SetReadOnly(!writable);
                  t.Open();
                  WalkComponent(t);
                  t.Close();
                }),
                full(want));
    }
    EXPECT_EQ(MessageOf([&] { pdx::VerifyTable(dir(), table); }), full(verified));
    EXPECT_TRUE(before == Snapshot()) << "the table's files changed";
  }
}

}  // namespace
}  // namespace db
