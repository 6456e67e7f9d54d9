// Engine operations against SQLite on the same data, in the same run:
//   - building a secondary index on N records (goal <= 1.5 x CREATE INDEX),
//   - ALTER TABLE re-defining one column of N records (goal <= 1.0 x SQLite's
//     table rebuild: new table, INSERT ... SELECT, drop, rename),
//   - inserting N records into a keyed table (goal >= 1 x SQLite's insert
//     rate in one transaction).
//
//   build/engine_vs_sqlite_bench [N]

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/engine/index.h"
#include "platform/engine/sql/sql_executor.h"
#include "platform/engine/table.h"

namespace {

using bench::Clock;
using bench::Seconds;

struct Row {
  int id;
  std::string title;
  int year;
};

std::vector<Row> MakeRows(int n) {
  std::vector<Row> rows;
  std::mt19937 rng(42);
  for (int i = 0; i < n; ++i) {
    rows.push_back(Row{i + 1, "Book " + std::to_string(rng() % 1000000),
                       1900 + static_cast<int>(rng() % 120)});
  }
  std::shuffle(rows.begin(), rows.end(), rng);  // keys arrive in random order
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  std::string dir =
      std::filesystem::temp_directory_path() / ("pdx_sqlite_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<Row> rows = MakeRows(n);

  // Keyed insert.
  auto start = Clock::now();
  pdx::ExecuteSql(
      dir, "CREATE TABLE BOOKS (ID INTEGER, Title CHAR(40), Year SMALLINT, PRIMARY KEY (ID))");
  {
    auto t = pdx::Table::Open(dir, "BOOKS", true);
    for (const Row& r : rows) {
      t->Append({pdx::Value::Int(r.id), pdx::Value::Str(r.title), pdx::Value::Int(r.year)});
    }
    t->Close();
  }
  double engine_insert = Seconds(start);

  sqlite3* db = nullptr;
  sqlite3_open((dir + "/bench.sqlite").c_str(), &db);
  bench::SqliteExec(db, "PRAGMA journal_mode=WAL");
  bench::SqliteExec(db, "PRAGMA synchronous=FULL");
  bench::SqliteExec(db, "CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT, year INTEGER)");
  start = Clock::now();
  bench::SqliteExec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO books VALUES (?, ?, ?)", -1, &ins, nullptr);
  for (const Row& r : rows) {
    sqlite3_bind_int(ins, 1, r.id);
    sqlite3_bind_text(ins, 2, r.title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 3, r.year);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  bench::SqliteExec(db, "COMMIT");
  double sqlite_insert = Seconds(start);

  // Secondary index build.
  start = Clock::now();
  pdx::ExecuteSql(dir, "CREATE INDEX BYTITLE ON BOOKS (Title)");
  double engine_index = Seconds(start);
  start = Clock::now();
  bench::SqliteExec(db, "CREATE INDEX bytitle ON books (title)");
  double sqlite_index = Seconds(start);

  // Re-define one column (the catalogue tool's DROP + ADD), indexes kept.
  start = Clock::now();
  pdx::ExecuteSql(dir, "ALTER TABLE BOOKS DROP Year, ADD Year INTEGER");
  double engine_alter = Seconds(start);
  start = Clock::now();
  bench::SqliteExec(db, "BEGIN");
  bench::SqliteExec(db, "CREATE TABLE books2 (id INTEGER PRIMARY KEY, title TEXT, year INTEGER)");
  bench::SqliteExec(db, "INSERT INTO books2 SELECT id, title, NULL FROM books");
  bench::SqliteExec(db, "DROP TABLE books");
  bench::SqliteExec(db, "ALTER TABLE books2 RENAME TO books");
  bench::SqliteExec(db, "CREATE INDEX bytitle ON books (title)");
  bench::SqliteExec(db, "COMMIT");
  double sqlite_alter = Seconds(start);
  sqlite3_close(db);

  std::printf("records: %d\n", n);
  std::printf(
      "keyed insert:  engine %.3f s, sqlite %.3f s  -> engine rate = %.2f x sqlite (goal >= 1)\n",
      engine_insert, sqlite_insert, sqlite_insert / engine_insert);
  std::printf("index build:   engine %.3f s, sqlite %.3f s  -> %.2f x (goal <= 1.5)\n",
              engine_index, sqlite_index, engine_index / sqlite_index);
  std::printf("alter column:  engine %.3f s, sqlite %.3f s  -> %.2f x (goal <= 1.0)\n",
              engine_alter, sqlite_alter, engine_alter / sqlite_alter);
  std::filesystem::remove_all(dir);
  return 0;
}
