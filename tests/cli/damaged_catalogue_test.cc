// A catalogue with a damaged books.DB, through every command that would
// change a table: bookdb's check, its plan and its fill, pdx load and pdx
// sql (INSERT, CREATE INDEX, ALTER TABLE).  Each stops before it changes
// anything, with exit status 1 and the same message (the file, the fault,
// and the command that repairs the table), and every file of the catalogue
// stays as it was, byte for byte.
#include <functional>
#include <string>
#include <vector>

#include "tests/cli/cli_util.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace cli_test {
namespace {

// The demo's books.DB: a 2048-byte header, then one block of 16 KiB holding
// its 10 books.
constexpr size_t kBlock1 = 2048;

struct Damage {
  const char* name;
  std::function<void(std::string* db)> patch;
  std::string fault;  // after "<dir>/books.DB: "
};

struct Door {
  const char* name;
  bool pdx;  // else bookdb
  std::vector<std::string> args;
  std::string input = "";
};

// The last line of a program's standard error.
std::string LastLine(std::string err) {
  while (!err.empty() && err.back() == '\n') err.pop_back();
  return err.substr(err.rfind('\n') == std::string::npos ? 0 : err.rfind('\n') + 1);
}

TEST_F(CliTest, EveryCommandThatWritesRefusesADamagedTableBeforeAnyChange) {
  const Damage damages[] = {
      {"cut inside its data block", [](std::string* db) { db->resize(2600); },
       "the file ends inside block 1, before the end of its records"},
      {"first-block pointer 0", [](std::string* db) { pdx::test::PutU16(db->data() + 0x0E, 0); },
       "header names block 1 as the last block, the chain ends at 0"},
      {"record count 4 billion",
       [](std::string* db) { pdx::test::PutU32(db->data() + 0x06, 4000000000u); },
       "wrong record count: header says 4000000000, blocks hold 10"},
      {"block chain loops", [](std::string* db) { pdx::test::PutU16(db->data() + kBlock1, 1); },
       "block chain loops at block 1"},
      {"block chain broken", [](std::string* db) { pdx::test::PutU16(db->data() + kBlock1, 2); },
       "block chain points at block 2 beyond the file"},
  };
  MakeDemoCatalogue();
  const Door doors[] = {
      {"bookdb check", false, {"check"}},
      {"bookdb check --plan", false, {"check", "--plan"}},
      {"bookdb fill", false, {"fill"}},
      {"pdx load", true, {"load", dir_, "books"}, "ID,Title\n100,One more\n"},
      {"pdx sql INSERT", true, {"sql", dir_, "INSERT INTO books (ID, Title) VALUES (100, 'x')"}},
      {"pdx sql CREATE INDEX", true, {"sql", dir_, "CREATE INDEX ByYear ON books (Year)"}},
      {"pdx sql ALTER TABLE", true, {"sql", dir_, "ALTER TABLE books ADD Genre CHAR(10)"}},
  };
  const std::string good = pdx::test::ReadBytes(dir_ + "/books.DB");
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    std::string db = good;
    d.patch(&db);
    pdx::test::WriteBytes(dir_ + "/books.DB", db);
    const std::string message = dir_ + "/books.DB: " + d.fault +
                                " (to repair the table, run: pdx repair " + dir_ + " books.DB)";
    for (const Door& door : doors) {
      SCOPED_TRACE(door.name);
      const auto before = Snapshot(dir_);
      const RunResult r = door.pdx ? Pdx(door.args, door.input) : Bookdb(door.args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(LastLine(r.err), (door.pdx ? "pdx: " : "bookdb: ") + message);
      EXPECT_EQ(Differences(before, Snapshot(dir_)), "");
    }
  }
}

}  // namespace
}  // namespace cli_test
