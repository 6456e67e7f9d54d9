// The structure check on a large books table against SQLite, in the same run:
//  - a check with nothing to change (the table compared and verified; its
//    key and two named indexes are as described and left as they are)
//    against SQLite's CREATE INDEX of the same two indexes (goal <= 1.5 x);
//  - a check that re-defines one field (Title widened: backup copy, ALTER,
//    values carried back, the index over Title built again) against
//    SQLite's table rebuild with the same indexes (goal <= 1.0 x).
//
// With "walk-every-open" after BOOKS, every open for writing walks the table
// again (the memo of tables verified sound notes none), to measure the memo.
//
//   build/structure_check_bench [BOOKS [walk-every-open]]

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "platform/db/session.h"
#include "platform/engine/sql/sql_executor.h"
#include "platform/engine/table.h"
#include "platform/engine/testing.h"
#include "platform/text/cp1251.h"
#include "structure/description_format.h"
#include "structure/structure_check.h"

namespace {

using bench::Clock;
using bench::Seconds;

void WriteDescription(const std::string& path, int title_size) {
  std::ofstream out(path, std::ios::binary);
  out << "Table: books.DB                         / Books\r\n"
      << "--------------------------------------------------------------\r\n"
      << structure::FormatFieldLine("ID", "AutoInc", "", true) << "\r\n"
      << structure::FormatFieldLine("Title", "String", std::to_string(title_size), false) << "\r\n"
      << structure::FormatFieldLine("MainAuthor", "String", "50", false) << "\r\n"
      << structure::FormatFieldLine("Year", "SmallInt", "", false) << "\r\n"
      << "[Indexes]\r\nBYTITLE=Title\r\nBYYEAR=Year\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const bool walk_every_open = argc > 2 && std::string(argv[2]) == "walk-every-open";
  if (walk_every_open) pdx::SetSoundMemoLimits(UINT64_MAX, -1);
  std::string dir =
      std::filesystem::temp_directory_path() / ("pdx_check_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string conf = dir + "/pdx.conf";
  std::ofstream(conf) << "[BooksDB]\nPATH=" << dir << "\n";
  setenv("PDX_CONFIG", conf.c_str(), 1);

  // The table and its twin in SQLite.
  pdx::ExecuteSql(dir,
                  "CREATE TABLE \"books.DB\" (ID AUTOINC, Title CHAR(100), MainAuthor CHAR(50), "
                  "\"Year\" SMALLINT, PRIMARY KEY (ID))");
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/bench.sqlite").c_str(), &db);
  bench::SqliteExec(
      db, "CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT, mainauthor TEXT, year INTEGER)");
  bench::SqliteExec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO books VALUES (?, ?, NULL, ?)", -1, &ins, nullptr);
  {
    auto t = pdx::Table::Open(dir, "books.DB", true);
    for (int i = 1; i <= n; ++i) {
      std::string title = text::A("Книга номер ") + std::to_string((i * 7919LL) % n);
      int year = 1900 + i % 120;
      t->Append(
          {pdx::Value::Null(), pdx::Value::Str(title), pdx::Value::Null(), pdx::Value::Int(year)});
      sqlite3_bind_int(ins, 1, i);
      sqlite3_bind_text(ins, 2, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 3, year);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    t->Close();
  }
  sqlite3_finalize(ins);
  bench::SqliteExec(db, "COMMIT");

  db::TSession session;
  session.SetSessionName("Main");
  bench::QuietCheckView view;
  std::string ini = dir + "/bookdb.ini";
  WriteDescription(ini, 100);
  structure::StructureCheck(view, session)
      .SyncStructure(ini, "BooksDB", false);  // makes the indexes

  auto start = Clock::now();
  double cpu = bench::CpuSecondsSoFar();
  structure::StructureCheck(view, session).SyncStructure(ini, "BooksDB", false);
  double same = Seconds(start);
  double same_cpu = bench::CpuSecondsSoFar() - cpu;
  start = Clock::now();
  bench::SqliteExec(db, "CREATE INDEX bytitle ON books (title)");
  bench::SqliteExec(db, "CREATE INDEX byyear ON books (year)");
  double sqlite_index = Seconds(start);

  WriteDescription(ini, 120);
  start = Clock::now();
  cpu = bench::CpuSecondsSoFar();
  structure::StructureCheck(view, session).SyncStructure(ini, "BooksDB", false);
  double alter = Seconds(start);
  double alter_cpu = bench::CpuSecondsSoFar() - cpu;
  start = Clock::now();
  cpu = bench::CpuSecondsSoFar();
  bench::SqliteExec(db, "BEGIN");
  bench::SqliteExec(
      db,
      "CREATE TABLE books2 (id INTEGER PRIMARY KEY, title TEXT, mainauthor TEXT, year INTEGER)");
  bench::SqliteExec(db, "INSERT INTO books2 SELECT id, title, mainauthor, year FROM books");
  bench::SqliteExec(db, "DROP TABLE books");
  bench::SqliteExec(db, "ALTER TABLE books2 RENAME TO books");
  bench::SqliteExec(db, "CREATE INDEX bytitle ON books (title)");
  bench::SqliteExec(db, "CREATE INDEX byyear ON books (year)");
  bench::SqliteExec(db, "COMMIT");
  double sqlite_rebuild = Seconds(start);
  double sqlite_rebuild_cpu = bench::CpuSecondsSoFar() - cpu;
  sqlite3_close(db);

  std::printf("books: %d%s\n", n,
              walk_every_open ? " (every open for writing walks the table)" : "");
  std::printf(
      "check, nothing to change: %.3f s; sqlite CREATE INDEX x2: %.3f s -> %.2f x (goal <= 1.5)\n",
      same, sqlite_index, same / sqlite_index);
  std::printf("  processor time: check %.3f s\n", same_cpu);
  std::printf(
      "check, Title re-defined:  %.3f s; sqlite table rebuild: %.3f s -> %.2f x (goal <= 1.0)\n",
      alter, sqlite_rebuild, alter / sqlite_rebuild);
  std::printf("  processor time: check %.3f s, sqlite %.3f s -> %.2f x\n", alter_cpu,
              sqlite_rebuild_cpu, alter_cpu / sqlite_rebuild_cpu);
  std::filesystem::remove_all(dir);
  return 0;
}
