// The local SQL's queries and changes against SQLite on the same N records,
// in the same run, each statement timed with its table opened for it (as a
// run of `pdx sql` opens it; SQLite opens its database for each too):
//   - a point query by the primary key, and by a secondary index
//     (goal <= 1.0 x per query),
//   - a range of 1% of the records by a secondary index (goal <= 1.0 x),
//   - an aggregate over a scan of every record (goal <= 1.0 x),
//   - an UPDATE of 10% of the records, one durable batch (goal <= 1.0 x;
//     SQLite with synchronous=FULL in one transaction).
//
// Each line gives the wall times and the ratio of the processor times
// (this process's, user and system) of the two in the same run: on a
// machine shared with other work the wall times move with the load.
//
//   build/sql_bench [N]

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/engine/sql/sql_executor.h"
#include "platform/engine/table.h"
#include "platform/engine/value_text.h"

namespace {

using bench::Clock;
using bench::Seconds;

// Counts the rows, keeps nothing.
struct CountRows : pdx::SqlOutput {
  long rows = 0;
  void Columns(const std::vector<std::string>&, int, const std::string&) override {}
  void Row(const std::vector<std::string>&, const std::vector<bool>&) override { ++rows; }
};

long SqliteQuery(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) bench::Die("cannot open " + path);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    bench::Die(sqlite3_errmsg(db));
  }
  long rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int k = 0; k < sqlite3_column_count(st); ++k) sqlite3_column_text(st, k);
    ++rows;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

long EngineQuery(const std::string& dir, const std::string& sql) {
  CountRows out;
  pdx::RunSql(dir, sql, {}, &out);
  return out.rows;
}

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::string dir =
      std::filesystem::temp_directory_path() / ("pdx_sql_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string lite = dir + "/lite.db";

  // The same records in both: id the key, code a permutation of 1..N with
  // an index, a title and a BCD price.
  std::vector<long> code(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) code[static_cast<size_t>(i)] = i + 1;
  std::mt19937 rng(7);
  std::shuffle(code.begin(), code.end(), rng);
  auto start = Clock::now();
  pdx::ExecuteSql(dir,
                  "CREATE TABLE books (id INTEGER, code INTEGER, title CHAR(30), "
                  "price NUMERIC(10,2), PRIMARY KEY (id))");
  {
    std::unique_ptr<pdx::Table> t = pdx::Table::Open(dir, "books", true);
    const auto& fs = t->fields();
    for (long i = 0; i < n; ++i) {
      t->Append({pdx::Value::Int(i + 1), pdx::Value::Int(code[static_cast<size_t>(i)]),
                 pdx::Value::Str("Book " + std::to_string(i * 7919 % 1000003)),
                 pdx::ParseValue(fs[3], std::to_string(i % 1000) + ".25")});
    }
    t->Close();
  }
  pdx::ExecuteSql(dir, "CREATE INDEX bycode ON books (code)");
  std::printf("engine load: %.1f s\n", Seconds(start));
  start = Clock::now();
  {
    sqlite3* db = nullptr;
    sqlite3_open(lite.c_str(), &db);
    bench::SqliteExec(db,
                      "CREATE TABLE books (id INTEGER PRIMARY KEY, code INTEGER, title TEXT, "
                      "price REAL)");
    bench::SqliteExec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO books VALUES (?, ?, ?, ?)", -1, &st, nullptr);
    for (long i = 0; i < n; ++i) {
      const std::string title = "Book " + std::to_string(i * 7919 % 1000003);
      sqlite3_bind_int64(st, 1, i + 1);
      sqlite3_bind_int64(st, 2, code[static_cast<size_t>(i)]);
      sqlite3_bind_text(st, 3, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 4, static_cast<double>(i % 1000) + 0.25);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    bench::SqliteExec(db, "COMMIT");
    bench::SqliteExec(db, "CREATE INDEX bycode ON books (code)");
    sqlite3_close(db);
  }
  std::printf("sqlite load: %.1f s\n", Seconds(start));

  struct Case {
    const char* name;
    int repeat;
    std::string (*sql)(long n, int k);
  };
  const Case cases[] = {
      {"point by key", 200,
       [](long count, int k) {
         return "SELECT title FROM books WHERE id = " + std::to_string(1 + (k * 7727L) % count);
       }},
      {"point by index", 200,
       [](long count, int k) {
         return "SELECT id, title FROM books WHERE code = " +
                std::to_string(1 + (k * 7727L) % count);
       }},
      {"1% range by index", 10,
       [](long count, int k) {
         const long lo = 1 + (k * 7727L) % (count - count / 100);
         return "SELECT id, title, price FROM books WHERE code BETWEEN " + std::to_string(lo) +
                " AND " + std::to_string(lo + count / 100 - 1);
       }},
      {"scan aggregate", 3,
       [](long, int) {
         return std::string("SELECT COUNT(*), SUM(price), MAX(title) FROM books WHERE price > 10");
       }},
  };
  std::printf("%-20s %12s %12s %8s %10s\n", "query", "engine ms", "sqlite ms", "ratio",
              "cpu ratio");
  for (const Case& c : cases) {
    double engine = 0, sqlite = 0, engine_cpu = 0, sqlite_cpu = 0;
    long engine_rows = 0, sqlite_rows = 0;
    // Alternating, so that both see the same state of the machine.
    for (int k = 0; k < c.repeat; ++k) {
      const std::string sql = c.sql(n, k);
      auto t0 = Clock::now();
      double c0 = bench::CpuSecondsSoFar();
      engine_rows += EngineQuery(dir, sql);
      engine += Seconds(t0);
      engine_cpu += bench::CpuSecondsSoFar() - c0;
      t0 = Clock::now();
      c0 = bench::CpuSecondsSoFar();
      sqlite_rows += SqliteQuery(lite, sql);
      sqlite += Seconds(t0);
      sqlite_cpu += bench::CpuSecondsSoFar() - c0;
    }
    if (engine_rows != sqlite_rows) {
      bench::Die(std::string(c.name) + ": " + std::to_string(engine_rows) + " rows, sqlite " +
                 std::to_string(sqlite_rows));
    }
    std::printf("%-20s %12.3f %12.3f %8.2f %10.2f\n", c.name, engine * 1000 / c.repeat,
                sqlite * 1000 / c.repeat, engine / sqlite, engine_cpu / sqlite_cpu);
  }

  // UPDATE of 10%: one durable batch each.
  const std::string update =
      "UPDATE books SET price = price + 1 WHERE code <= " + std::to_string(n / 10);
  auto t0 = Clock::now();
  double c0 = bench::CpuSecondsSoFar();
  pdx::SqlOutcome r = pdx::RunSql(dir, update, {}, nullptr);
  const double engine = Seconds(t0);
  const double engine_cpu = bench::CpuSecondsSoFar() - c0;
  t0 = Clock::now();
  c0 = bench::CpuSecondsSoFar();
  {
    sqlite3* db = nullptr;
    sqlite3_open(lite.c_str(), &db);
    bench::SqliteExec(db, "PRAGMA synchronous = FULL");
    bench::SqliteExec(db, "BEGIN");
    bench::SqliteExec(db, update);
    bench::SqliteExec(db, "COMMIT");
    sqlite3_close(db);
  }
  const double sqlite = Seconds(t0);
  const double sqlite_cpu = bench::CpuSecondsSoFar() - c0;
  std::printf("%-20s %12.3f %12.3f %8.2f %10.2f   (%llu records)\n", "10% UPDATE", engine * 1000,
              sqlite * 1000, engine / sqlite, engine_cpu / sqlite_cpu,
              static_cast<unsigned long long>(r.changed));
  std::filesystem::remove_all(dir);
  return 0;
}
