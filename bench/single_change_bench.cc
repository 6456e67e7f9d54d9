// Single-record changes, each written through on its own, against SQLite's
// autocommit of the same changes.
//
// A keyed table of N records (ID, Title, Year, Author) with two secondary
// indexes (Title; Year) takes M changes in turn, a third each: an insert, an
// update of the indexed Title, a delete; the engine flushes after each (one
// batch, through its journal), SQLite commits each on its own (WAL,
// synchronous=FULL).  Goal: the engine's time per change <= 1.0 x SQLite's.
// The table is checked (pdx check) afterwards and both sides' record counts
// compared.
//
//   build/single_change_bench [N [M [engine|sqlite]]]
//
// The third argument runs one side alone (for a profiler); the comparison
// needs both.

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/engine/check.h"
#include "platform/engine/index.h"
#include "platform/engine/table.h"

namespace {

using bench::Clock;
using bench::Seconds;

void Step(sqlite3* db, sqlite3_stmt* s) {
  if (sqlite3_step(s) != SQLITE_DONE) {
    bench::Die(std::string("sqlite: ") + sqlite3_errmsg(db));
  }
  sqlite3_reset(s);
}

std::string Title(std::mt19937& rng) {
  return "Book " + std::to_string(rng() % 1000000);
}

struct Change {
  enum Kind { kInsert, kUpdate, kDelete } kind;
  int id;
  std::string title;  // insert, update
  int year;           // insert
};

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int m = argc > 2 ? std::atoi(argv[2]) : 10000;
  const std::string only = argc > 3 ? argv[3] : "";
  const bool run_engine = only != "sqlite", run_sqlite = only != "engine";
  std::string dir =
      std::filesystem::temp_directory_path() / ("pdx_single_change_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  // The table: ids 2, 4, ..., 2n (inserts take odd ones), in random order.
  std::mt19937 rng(17);
  std::vector<int> ids(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) ids[static_cast<size_t>(i)] = 2 * (i + 1);
  std::shuffle(ids.begin(), ids.end(), rng);
  std::vector<int> years(static_cast<size_t>(n));
  std::vector<std::string> titles(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    titles[static_cast<size_t>(i)] = Title(rng);
    years[static_cast<size_t>(i)] = 1900 + static_cast<int>(rng() % 120);
  }
  const std::string author = "Author of the book";

  // The changes: a third each; updates and deletes of records present.
  std::vector<Change> changes;
  std::vector<int> present = ids;
  int next_odd = 1;
  for (int k = 0; k < m; ++k) {
    const size_t at = rng() % present.size();
    switch (k % 3) {
      case 0:
        changes.push_back(
            {Change::kInsert, next_odd, Title(rng), 1900 + static_cast<int>(rng() % 120)});
        present.push_back(next_odd);
        next_odd += 2 * static_cast<int>(1 + rng() % 97);
        break;
      case 1: changes.push_back({Change::kUpdate, present[at], Title(rng), 0}); break;
      default:
        changes.push_back({Change::kDelete, present[at], "", 0});
        present[at] = present.back();
        present.pop_back();
        break;
    }
  }

  std::printf("making the table: %d records, indexes on Title and Year...\n", n);
  std::fflush(stdout);
  if (run_engine) {
    std::vector<pdx::FieldDef> fields = {{"ID", pdx::FieldType::kLong, 4},
                                         {"Title", pdx::FieldType::kAlpha, 40},
                                         {"Year", pdx::FieldType::kShort, 2},
                                         {"Author", pdx::FieldType::kAlpha, 30}};
    pdx::Table::Create(dir, "BOOKS", fields, 1);
    {
      auto t = pdx::Table::Open(dir, "BOOKS", true);
      for (int i = 0; i < n; ++i) {
        const size_t s = static_cast<size_t>(i);
        t->Append({pdx::Value::Int(ids[s]), pdx::Value::Str(titles[s]), pdx::Value::Int(years[s]),
                   pdx::Value::Str(author)});
      }
      t->Close();
    }
    pdx::AddIndex(dir, "BOOKS", pdx::IndexDef{"Title", {"Title"}, false, false, false, false});
    pdx::AddIndex(dir, "BOOKS", pdx::IndexDef{"Year", {"Year"}, false, false, false, false});
  }
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/bench.sqlite").c_str(), &db);
  bench::SqliteExec(db, "PRAGMA journal_mode=WAL");
  bench::SqliteExec(db, "PRAGMA synchronous=FULL");
  bench::SqliteExec(
      db, "CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT, year INTEGER, author TEXT)");
  if (run_sqlite) {
    bench::SqliteExec(db, "BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO books VALUES (?, ?, ?, ?)", -1, &ins, nullptr);
    for (int i = 0; i < n; ++i) {
      const size_t s = static_cast<size_t>(i);
      sqlite3_bind_int(ins, 1, ids[s]);
      sqlite3_bind_text(ins, 2, titles[s].c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 3, years[s]);
      sqlite3_bind_text(ins, 4, author.c_str(), -1, SQLITE_TRANSIENT);
      Step(db, ins);
    }
    sqlite3_finalize(ins);
    bench::SqliteExec(db, "COMMIT");
    bench::SqliteExec(db, "CREATE INDEX by_title ON books (title)");
    bench::SqliteExec(db, "CREATE INDEX by_year ON books (year)");
    bench::SqliteExec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  }

  // The changes go in rounds of kRound, the engine's and then SQLite's, so
  // that both sides meet the same spells of a busy machine; each side's
  // time is the sum of its rounds.
  std::printf("%d single changes...\n", m);
  std::fflush(stdout);
  constexpr size_t kRound = 250;
  uint64_t builds = 0;
  double engine = 0, engine_cpu = 0, sqlite = 0, sqlite_cpu = 0;

  // The engine: each change found by its key, made, and flushed.
  std::unique_ptr<pdx::Table> t;
  std::unique_ptr<pdx::IndexCursor> key;
  pdx::Record rec;
  auto find = [&](int id) {
    key->Seek({pdx::Value::Int(id)});
    if (!key->Valid() || key->ComparePrefix({pdx::Value::Int(id)}) != 0) {
      std::fprintf(stderr, "record %d not found\n", id);
      std::exit(1);
    }
    return key->record();
  };
  auto engine_round = [&](size_t from, size_t to) {
    const auto start = Clock::now();
    const double cpu = bench::CpuSecondsSoFar();
    if (t == nullptr) {
      t = pdx::Table::Open(dir, "BOOKS", true);
      key = t->OpenIndex("");
    }
    for (size_t k = from; k < to; ++k) {
      const Change& c = changes[k];
      switch (c.kind) {
        case Change::kInsert:
          t->Append({pdx::Value::Int(c.id), pdx::Value::Str(c.title), pdx::Value::Int(c.year),
                     pdx::Value::Str(author)});
          break;
        case Change::kUpdate: {
          pdx::RecordId at = find(c.id);
          t->ReadInto(at, &rec);
          rec[1] = pdx::Value::Str(c.title);
          t->Update(at, rec);
          break;
        }
        case Change::kDelete: t->Delete(find(c.id)); break;
      }
      t->Flush();
    }
    if (to == changes.size()) {
      builds = t->index_builds();
      key.reset();
      t->Close();
      t.reset();
    }
    engine += Seconds(start);
    engine_cpu += bench::CpuSecondsSoFar() - cpu;
  };

  // SQLite: each change its own autocommit.
  sqlite3_stmt *ins = nullptr, *upd = nullptr, *del = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO books VALUES (?, ?, ?, ?)", -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "UPDATE books SET title = ? WHERE id = ?", -1, &upd, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM books WHERE id = ?", -1, &del, nullptr);
  auto sqlite_round = [&](size_t from, size_t to) {
    const auto start = Clock::now();
    const double cpu = bench::CpuSecondsSoFar();
    for (size_t k = from; k < to; ++k) {
      const Change& c = changes[k];
      switch (c.kind) {
        case Change::kInsert:
          sqlite3_bind_int(ins, 1, c.id);
          sqlite3_bind_text(ins, 2, c.title.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int(ins, 3, c.year);
          sqlite3_bind_text(ins, 4, author.c_str(), -1, SQLITE_TRANSIENT);
          Step(db, ins);
          break;
        case Change::kUpdate:
          sqlite3_bind_text(upd, 1, c.title.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int(upd, 2, c.id);
          Step(db, upd);
          break;
        case Change::kDelete:
          sqlite3_bind_int(del, 1, c.id);
          Step(db, del);
          break;
      }
    }
    sqlite += Seconds(start);
    sqlite_cpu += bench::CpuSecondsSoFar() - cpu;
  };

  for (size_t from = 0; from < changes.size(); from += kRound) {
    const size_t to = std::min(changes.size(), from + kRound);
    if (run_engine) engine_round(from, to);
    if (run_sqlite) sqlite_round(from, to);
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(upd);
  sqlite3_finalize(del);

  if (!run_engine || !run_sqlite) {
    // One side alone: its figures only.
    sqlite3_close(db);
    if (run_engine) pdx::VerifyTable(dir, "BOOKS");
    std::printf("%s: %.2f s, %.0f us a change (processor %.2f s)\n", only.c_str(),
                run_engine ? engine : sqlite, (run_engine ? engine : sqlite) / m * 1e6,
                run_engine ? engine_cpu : sqlite_cpu);
    std::filesystem::remove_all(dir);
    return 0;
  }
  // Both hold the same records, and the engine's files pass the check.
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM books", -1, &count, nullptr);
  sqlite3_step(count);
  const int64_t sqlite_records = sqlite3_column_int64(count, 0);
  sqlite3_finalize(count);
  sqlite3_close(db);
  uint32_t engine_records = pdx::Table::Open(dir, "BOOKS", false)->record_count();
  const auto start = Clock::now();
  pdx::VerifyTable(dir, "BOOKS");
  const double check = Seconds(start);

  std::printf("records after: engine %u, sqlite %lld; pdx check passed (%.1f s)\n", engine_records,
              static_cast<long long>(sqlite_records), check);
  std::printf("indexes built whole during the changes: %llu\n",
              static_cast<unsigned long long>(builds));
  std::printf("engine: %.2f s, %.0f us a change (processor %.2f s)\n", engine, engine / m * 1e6,
              engine_cpu);
  std::printf("sqlite: %.2f s, %.0f us a change (processor %.2f s)\n", sqlite, sqlite / m * 1e6,
              sqlite_cpu);
  std::printf("engine / sqlite: %.2f x time (goal <= 1.0), %.2f x processor time\n",
              engine / sqlite, engine_cpu / sqlite_cpu);
  std::filesystem::remove_all(dir);
  return engine_records == sqlite_records ? 0 : 1;
}
