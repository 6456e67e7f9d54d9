// The main-author fill over a generated catalogue against SQLite doing the
// same on the same rows, in the same run:
//   - the fill's time (goal <= 1.0 x SQLite's UPDATEs in one transaction),
//   - the fill's peak resident memory (goal <= 64 MB, whatever the size).
//
//   build/fill_bench [BOOKS LINKS AUTHORS]    (default 1000000 1200000 200000)
//
// The catalogue is made by catgen, which must sit beside this program.  The
// fill runs in a child process forked before anything large is loaded, so
// that the child's ru_maxrss is the fill's own peak.  SQLite is loaded from
// a copy of the catalogue taken before the fill; both results are compared
// book by book at the end.

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::CpuSeconds;
using bench::Die;
using bench::Seconds;

std::string Utf8(const pdx::Value& v) {
  return text::Cp1251ToUtf8(v.s);
}

void Bind(sqlite3_stmt* st, int column, const pdx::Value& v, bool is_text) {
  if (v.null) {
    sqlite3_bind_null(st, column);
  } else if (is_text) {
    sqlite3_bind_text(st, column, Utf8(v).c_str(), -1, SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_int64(st, column, v.i);
  }
}

// Copies the named fields of a Paradox table into `insert` (one "?" per
// field); `text` marks which of them are text.
void Copy(sqlite3* db, const std::string& dir, const char* table,
          std::initializer_list<std::pair<const char*, bool>> fields, const char* insert) {
  auto t = pdx::Table::Open(dir, table, false);
  std::vector<std::pair<int, bool>> columns;
  for (auto [name, is_text] : fields) columns.push_back({t->FieldIndex(name), is_text});
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, insert, -1, &st, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    for (size_t k = 0; k < columns.size(); ++k) {
      Bind(st, static_cast<int>(k) + 1, t->ReadField(id, columns[k].first), columns[k].second);
    }
    if (sqlite3_step(st) != SQLITE_DONE) Die(sqlite3_errmsg(db));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

void LoadSqlite(sqlite3* db, const std::string& dir) {
  bench::SqliteExec(db, "PRAGMA journal_mode=WAL");
  bench::SqliteExec(db, "PRAGMA synchronous=FULL");
  bench::SqliteExec(
      db,
      "CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT, main_author TEXT, year INTEGER)");
  bench::SqliteExec(
      db,
      "CREATE TABLE cr_authors (id INTEGER, author_id INTEGER, type TEXT, main INTEGER, "
      "PRIMARY KEY (id, author_id, type))");
  bench::SqliteExec(
      db,
      "CREATE TABLE authors (id INTEGER PRIMARY KEY, full_name TEXT, short_name TEXT, "
      "birth_day TEXT, dead_day TEXT)");
  bench::SqliteExec(db, "BEGIN");
  Copy(db, dir, "books.DB", {{"ID", false}, {"Title", true}, {"MainAuthor", true}, {"Year", false}},
       "INSERT INTO books VALUES (?, ?, ?, ?)");
  Copy(db, dir, "CR_AUTHORS.DB",
       {{"ID", false}, {"AuthorID", false}, {"Type", true}, {"Main", false}},
       "INSERT INTO cr_authors VALUES (?, ?, ?, ?)");
  Copy(db, dir, "authors.DB",
       {{"ID", false},
        {"FullName", true},
        {"ShortName", true},
        {"BirthDay", true},
        {"DeadDay", true}},
       "INSERT INTO authors VALUES (?, ?, ?, ?, ?)");
  bench::SqliteExec(db, "CREATE INDEX book ON cr_authors (id)");
  bench::SqliteExec(db, "COMMIT");
}

// The fill in SQL (bench::SqliteFillMainAuthors), timed.
double RunSqliteFill(sqlite3* db) {
  auto start = Clock::now();
  bench::SqliteFillMainAuthors(db);
  return Seconds(start);
}

// Books whose "MainAuthor" differs between the filled catalogue and SQLite.
long CompareResults(sqlite3* db, const std::string& dir) {
  auto t = pdx::Table::Open(dir, "books.DB", false);
  const int id_field = t->FieldIndex("ID"), main_field = t->FieldIndex("MainAuthor");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, coalesce(main_author, '') FROM books ORDER BY id", -1, &st,
                     nullptr);
  long differ = 0;
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    if (sqlite3_step(st) != SQLITE_ROW) return differ + 1;
    const char* theirs = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    pdx::Value mine = t->ReadField(id, main_field);
    if (sqlite3_column_int64(st, 0) != t->ReadField(id, id_field).i ||
        (mine.null ? std::string() : Utf8(mine)) != theirs) {
      ++differ;
    }
  }
  sqlite3_finalize(st);
  return differ;
}

// Links marked "Main" in the filled catalogue, and in SQLite.
std::pair<long, long> CountMarks(sqlite3* db, const std::string& dir) {
  auto t = pdx::Table::Open(dir, "CR_AUTHORS.DB", false);
  const int main_field = t->FieldIndex("Main");
  long mine = 0;
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    pdx::Value v = t->ReadField(id, main_field);
    mine += !v.null && v.i != 0;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM cr_authors WHERE main = 1", -1, &st, nullptr);
  sqlite3_step(st);
  long theirs = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return {mine, theirs};
}

}  // namespace

int main(int argc, char** argv) {
  long books = argc > 1 ? std::atol(argv[1]) : 1000000;
  long links = argc > 2 ? std::atol(argv[2]) : 1200000;
  long authors = argc > 3 ? std::atol(argv[3]) : 200000;
  std::string dir =
      (fs::temp_directory_path() / ("fill_bench_" + std::to_string(getpid()))).string();
  fs::path original = fs::path(dir) / "original";
  fs::create_directories(original);

  auto start = Clock::now();
  bench::RunCatgen(dir, books, links, authors);
  std::printf("catalogue: %ld books, %ld links, %ld authors (catgen %.1f s)\n", books, links,
              authors, Seconds(start));
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) fs::copy_file(e.path(), original / e.path().filename());
  }

  bench::FillRun fill = bench::RunFillInChild(dir + "/pdx.conf");

  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/bench.sqlite").c_str(), &db) != SQLITE_OK) Die("sqlite open");
  LoadSqlite(db, original.string());
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  double sqlite_seconds = RunSqliteFill(db);
  getrusage(RUSAGE_SELF, &after);
  long differ = CompareResults(db, dir);
  auto [marks, sqlite_marks] = CountMarks(db, dir);
  sqlite3_close(db);

  std::printf("fill:   %.3f s\n", fill.seconds);
  std::printf("sqlite: %.3f s  -> fill / sqlite = %.2f x (goal <= 1.0)\n", sqlite_seconds,
              fill.seconds / sqlite_seconds);
  std::printf("processor time: fill %.3f s, sqlite %.3f s -> %.2f x\n", fill.cpu_seconds,
              CpuSeconds(after) - CpuSeconds(before),
              fill.cpu_seconds / (CpuSeconds(after) - CpuSeconds(before)));
  std::printf("fill peak memory (child ru_maxrss): %.1f MB (goal <= 64)\n", fill.peak_kb / 1024.0);
  std::printf("books whose MainAuthor differs from sqlite's: %ld; links marked: %ld (sqlite %ld)\n",
              differ, marks, sqlite_marks);
  fs::remove_all(dir);
  return differ == 0 && marks == sqlite_marks ? 0 : 1;
}
