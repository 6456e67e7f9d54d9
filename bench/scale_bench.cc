// The catalogue's work at one size against SQLite doing the same work in the
// same run, each step in a child process of its own (its time, processor
// time and peak resident memory are its own):
//   make     catgen makes the catalogue (three tables, their keys and named
//            indexes); SQLite creates the same tables, inserts the same rows
//            and creates the same indexes;
//   check    the structure check with nothing to change (keys declared
//            again, named indexes built again); SQLite drops and creates the
//            named indexes;
//   retitle  the check with Title re-defined (String 100 -> 120); SQLite
//            rebuilds the books table with its index and creates the other
//            tables' named indexes again;
//   fill     the main-author fill; SQLite's two UPDATEs (see fill_bench).
// Every SQLite step is one transaction, journal_mode=WAL, synchronous=FULL.
// At the end the filled catalogue is compared with SQLite's book by book.
//
//   build-bench/scale_bench BOOKS [LINKS AUTHORS]   (default links 1.2 x books,
//                                                    authors books / 5)
// bench/run_scale.sh runs it over the sizes of bench/README.md.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_util.h"
#include "catalogue/catalogue_tables.h"
#include "catalogue/main_author_fill.h"
#include "platform/db/session.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "structure/description_format.h"
#include "structure/structure_check.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::CpuSeconds;
using bench::Die;

// Figures of one step on one side. The parent takes seconds by the wall clock, from before the
// fork until the child has been waited for; cpu and peak_mb come from the child's own resource
// usage.
struct Run {
  double seconds = 0, cpu = 0, peak_mb = 0;
};

// Runs `work` in a child process; a child that throws or fails ends the
// bench.
Run InChild(const std::string& what, const std::function<void()>& work) {
  // Text still buffered here would be copied into the child by fork and printed a second time by
  // the child's own flush.
  std::fflush(stdout);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    int rc = 0;
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", what.c_str(), text::Cp1251ToUtf8(e.what()).c_str());
      rc = 1;
    }
    std::fflush(stdout);
    // _exit skips the exit handlers and static destructors the child has inherited from the
    // parent. It does not flush stdio either, hence the flush just before it.
    _exit(rc);
  }
  int status = 0;
  rusage u{};
  // wait4 gives the usage of this one child. getrusage(RUSAGE_CHILDREN) would report the largest
  // peak among the children waited for so far, so a small step after a big one would show the big
  // one's memory.
  wait4(pid, &status, 0, &u);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A child killed by a signal has no exit status, so WIFEXITED is tested first; a crash ends the
  // bench just as a non-zero code does.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(what + " failed");
  r.cpu = CpuSeconds(u);
  // Linux gives ru_maxrss in kilobytes: 204800 becomes 200.0 MB.
  r.peak_mb = static_cast<double>(u.ru_maxrss) / 1024.0;
  return r;
}

// links is the number of draws, not of rows: SqliteMake drops repeated draws within a book, so
// cr_authors may hold fewer.
struct Sizes {
  long books, links, authors;
};

// --- the catalogue side ----------------------------------------------------

void MakeCatalogue(const std::string& dir, const Sizes& s) {
  std::string catgen = bench::CatgenPath();
  std::string books = std::to_string(s.books), links = std::to_string(s.links),
              authors = std::to_string(s.authors);
  // On success execl does not return: catgen takes over this child process, and its time and
  // memory are what the parent measures. The list of arguments must end in a null of pointer type,
  // hence the cast.
  execl(catgen.c_str(), catgen.c_str(), dir.c_str(), "--books", books.c_str(), "--links",
        links.c_str(), "--authors", authors.c_str(), static_cast<char*>(nullptr));
  Die("cannot run " + catgen);
}

// Serves both the check and the retitle step; the description passed in ini makes the difference.
// It runs in a child, so the changed PDX_CONFIG does not reach the parent or the later steps.
void Check(const std::string& dir, const std::string& ini) {
  setenv("PDX_CONFIG", (dir + "/pdx.conf").c_str(), 1);
  db::TSession session;
  session.SetSessionName("Main");
  bench::QuietCheckView view;
  if (!structure::StructureCheck(view, session).SyncStructure(ini, "BooksDB", false)) {
    Die("the check did not run");
  }
}

void Fill(const std::string& dir) {
  setenv("PDX_CONFIG", (dir + "/pdx.conf").c_str(), 1);
  // Declared before the tables made with it, so it is destroyed after them.
  db::TComponent owner;
  catalogue::CatalogueTables tables = catalogue::MakeCatalogueTables(&owner);
  bench::NoFillView view;
  catalogue::FillMainAuthors(owner, tables, view);
}

// catgen's description with Title widened from 100 to 120.
void WriteRetitledDescription(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The line is built by FormatFieldLine, so the search depends on the description holding exactly
  // that text. A Title of another length or layout ends the bench instead of letting the retitle
  // step run with nothing changed.
  const std::string old_line = structure::FormatFieldLine("Title", "String", "100", false);
  const size_t at = text.find(old_line);
  if (at == std::string::npos) Die("no Title line in " + from);
  text.replace(at, old_line.size(), structure::FormatFieldLine("Title", "String", "120", false));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // retitle child opens it.
  std::ofstream(to, std::ios::binary) << text;
}

// --- the SQLite side -------------------------------------------------------

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Die("sqlite open " + path);
  // WAL mode is stored in the database file, but synchronous belongs to the connection, so it has
  // to be set again at each open.
  bench::SqliteExec(db, "PRAGMA journal_mode=WAL");
  bench::SqliteExec(db, "PRAGMA synchronous=FULL");
  return db;
}

// Owns one prepared statement and finalizes it at the end of its scope.
struct Statement {
  sqlite3_stmt* st = nullptr;
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(st); }
  // For statements that return no rows: a row counts as a failure here. The reset lets the next
  // values be bound and the statement run again.
  void Step(sqlite3* db) {
    if (sqlite3_step(st) != SQLITE_DONE) Die(sqlite3_errmsg(db));
    sqlite3_reset(st);
  }
};

// Pairs of index name and what follows ON. The bytitle entry must stay first, since SqliteRetitle
// takes its target from position 0, while SqliteIndexesAgain finds it by name.
const char* const kNamedIndexes[][2] = {{"bytitle", "books (title COLLATE NOCASE)"},
                                        {"book", "cr_authors (id)"},
                                        {"author", "cr_authors (author_id)"},
                                        {"byname", "authors (short_name COLLATE NOCASE)"}};

// The rows catgen makes (the same generator, seeded alike, drawn in the same
// order), in UTF-8.
void SqliteMake(const std::string& path, const Sizes& s) {
  sqlite3* db = OpenSqlite(path);
  bench::SqliteExec(db, "BEGIN");
  bench::SqliteExec(
      db,
      "CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT, main_author TEXT, year INTEGER, "
      "notes BLOB)");
  bench::SqliteExec(
      db,
      "CREATE TABLE cr_authors (id INTEGER, author_id INTEGER, type TEXT, main INTEGER, "
      "PRIMARY KEY (id, author_id, type))");
  bench::SqliteExec(
      db,
      "CREATE TABLE authors (id INTEGER PRIMARY KEY, full_name TEXT, image BLOB, short_name TEXT, "
      "birth_day TEXT, dead_day TEXT)");
  // One generator serves the books and then the links; the authors draw nothing from it. One draw
  // more, fewer or in another place shifts the values that follow, and the rows would no longer
  // match catgen's.
  std::mt19937 rng(1);
  {
    Statement ins(db, "INSERT INTO authors VALUES (?, ?, NULL, ?, NULL, NULL)");
    for (long i = 1; i <= s.authors; ++i) {
      std::string full = "Автор номер " + std::to_string(i), shrt = "Автор " + std::to_string(i);
      sqlite3_bind_int64(ins.st, 1, i);
      sqlite3_bind_text(ins.st, 2, full.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins.st, 3, shrt.c_str(), -1, SQLITE_TRANSIENT);
      ins.Step(db);
    }
  }
  {
    Statement ins(db, "INSERT INTO books VALUES (?, ?, NULL, ?, NULL)");
    for (long i = 1; i <= s.books; ++i) {
      std::string title = "Книга номер " + std::to_string(i);
      sqlite3_bind_int64(ins.st, 1, i);
      sqlite3_bind_text(ins.st, 2, title.c_str(), -1, SQLITE_TRANSIENT);
      // The remainder is 0 to 119, so the years run from 1900 to 2019.
      sqlite3_bind_int(ins.st, 3, 1900 + static_cast<int>(rng() % 120));
      ins.Step(db);
    }
  }
  {
    Statement ins(db, "INSERT INTO cr_authors VALUES (?, ?, ?, 0)");
    long made = 0;
    for (long book = 1; book <= s.books && made < s.links; ++book) {
      long left = s.links - made, books_left = s.books - book + 1;
      // Shares the remaining links evenly over the remaining books, the remainder by chance. With
      // 12 links left for 10 books, n is 1, plus 1 more when the draw is 0 or 1, so 1.2 on
      // average. For the last book books_left is 1 and n is the whole rest.
      long n = left / books_left + (static_cast<long>(rng() % books_left) < left % books_left);
      // About one book in ten gets 0 to 3 links more. The total still holds, because the loop
      // below stops at s.links and the next book's share is worked out from what is left.
      if (rng() % 10 == 0) n += rng() % 4;
      std::vector<std::pair<long, char>> ls;
      for (long k = 0; k < n && made < s.links; ++k, ++made) {
        // Values in braces are evaluated from left to right, so the author is drawn before the
        // kind. As ordinary function arguments their order would not be fixed.
        ls.push_back({1 + static_cast<long>(rng() % s.authors), rng() % 5 == 0 ? '2' : '1'});
      }
      // A book may draw the same author and kind twice, which the primary key would refuse. unique
      // removes neighbours, so the sort must come first. An author drawn with both kinds keeps two
      // rows.
      std::sort(ls.begin(), ls.end());
      ls.erase(std::unique(ls.begin(), ls.end()), ls.end());
      for (auto [author, kind] : ls) {
        const char type[2] = {kind, 0};
        sqlite3_bind_int64(ins.st, 1, book);
        sqlite3_bind_int64(ins.st, 2, author);
        sqlite3_bind_text(ins.st, 3, type, 1, SQLITE_TRANSIENT);
        ins.Step(db);
      }
    }
  }
  // Created after the rows are in, so each index is built once from a full table instead of being
  // kept up at each insert.
  for (const auto& ix : kNamedIndexes)
    bench::SqliteExec(db, std::string("CREATE INDEX ") + ix[0] + " ON " + ix[1]);
  bench::SqliteExec(db, "COMMIT");
  sqlite3_close(db);
}

void SqliteIndexesAgain(sqlite3* db, bool books_too) {
  for (const auto& ix : kNamedIndexes) {
    // Passing false leaves out the books index, which SqliteRetitle has by then created on the new
    // table.
    if (!books_too && std::string(ix[0]) == "bytitle") continue;
    bench::SqliteExec(db, std::string("DROP INDEX ") + ix[0]);
    bench::SqliteExec(db, std::string("CREATE INDEX ") + ix[0] + " ON " + ix[1]);
  }
}

void SqliteCheck(const std::string& path) {
  sqlite3* db = OpenSqlite(path);
  bench::SqliteExec(db, "BEGIN");
  SqliteIndexesAgain(db, true);
  bench::SqliteExec(db, "COMMIT");
  sqlite3_close(db);
}

void SqliteRetitle(const std::string& path) {
  sqlite3* db = OpenSqlite(path);
  bench::SqliteExec(db, "BEGIN");
  // TEXT has no length to widen, so books2 has the same columns as books; the work lies in copying
  // the rows.
  bench::SqliteExec(db,
                    "CREATE TABLE books2 (id INTEGER PRIMARY KEY, title TEXT, main_author TEXT, "
                    "year INTEGER, notes BLOB)");
  bench::SqliteExec(db, "INSERT INTO books2 SELECT id, title, main_author, year, notes FROM books");
  // Dropping the table drops its index too, which frees the name bytitle for the new one below.
  bench::SqliteExec(db, "DROP TABLE books");
  bench::SqliteExec(db, "ALTER TABLE books2 RENAME TO books");
  bench::SqliteExec(db, std::string("CREATE INDEX bytitle ON ") + kNamedIndexes[0][1]);
  SqliteIndexesAgain(db, false);
  bench::SqliteExec(db, "COMMIT");
  sqlite3_close(db);
}

void SqliteFill(const std::string& path) {
  sqlite3* db = OpenSqlite(path);
  bench::SqliteFillMainAuthors(db);
  sqlite3_close(db);
}

// Books whose main author differs between the catalogue and SQLite.
long CompareResults(const std::string& path, const std::string& dir) {
  sqlite3* db = OpenSqlite(path);
  auto t = pdx::Table::Open(dir, "books.DB", false);
  const int id_field = t->FieldIndex("ID"), main_field = t->FieldIndex("MainAuthor");
  // coalesce makes a missing author equal to an empty one, as the catalogue's null is treated
  // below, and keeps sqlite3_column_text from returning a null pointer for it. The two sides are
  // walked in step, so the catalogue's records must come in ID order as well.
  Statement st(db, "SELECT id, coalesce(main_author, '') FROM books ORDER BY id");
  long differ = 0;
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    // SQLite has run out of rows first. The rest counts as one difference: 10 books against 8
    // matching rows gives 1.
    if (sqlite3_step(st.st) != SQLITE_ROW) return differ + 1;
    const char* theirs = reinterpret_cast<const char*>(sqlite3_column_text(st.st, 1));
    pdx::Value mine = t->ReadField(id, main_field);
    if (sqlite3_column_int64(st.st, 0) != t->ReadField(id, id_field).i ||
        (mine.null ? std::string() : text::Cp1251ToUtf8(mine.s)) != theirs) {
      ++differ;
    }
  }
  // Rows left over in SQLite also add one, however many there are.
  if (sqlite3_step(st.st) == SQLITE_ROW) ++differ;
  sqlite3_close(db);
  return differ;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: scale_bench BOOKS [LINKS AUTHORS]");
  Sizes s;
  s.books = std::atol(argv[1]);
  // Integer division comes first: 1000 books give 1200 links, and so do 1003.
  s.links = argc > 2 ? std::atol(argv[2]) : s.books / 5 * 6;
  // At least one author, as the link draw takes a remainder by this number; 3 books would
  // otherwise give 0.
  s.authors = argc > 3 ? std::atol(argv[3]) : std::max(1L, s.books / 5);
  const char* tmp = std::getenv("SCALE_BENCH_DIR");
  const std::string dir = ((tmp != nullptr ? fs::path(tmp) : fs::temp_directory_path()) /
                           ("scale_bench_" + std::to_string(getpid())))
                              .string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string sqlite = dir + "/bench.sqlite";
  const std::string ini = dir + "/bookdb.ini", retitled = dir + "/bookdb_retitled.ini";
  std::printf("books %ld, links %ld, authors %ld, in %s\n", s.books, s.links, s.authors,
              dir.c_str());

  struct Step {
    const char* name;
    Run mine, theirs;
  };
  std::vector<Step> steps;
  auto report = [&](const Step& st) {
    std::printf(
        "%-8s catalogue %8.2f s (cpu %8.2f s, peak %6.1f MB)  sqlite %8.2f s (cpu %8.2f s, "
        "peak %6.1f MB)  -> %.2f x, cpu %.2f x\n",
        st.name, st.mine.seconds, st.mine.cpu, st.mine.peak_mb, st.theirs.seconds, st.theirs.cpu,
        st.theirs.peak_mb, st.mine.seconds / st.theirs.seconds, st.mine.cpu / st.theirs.cpu);
    std::fflush(stdout);
  };
  auto step = [&](const char* name, const std::function<void()>& mine,
                  const std::function<void()>& theirs) {
    // The braces fix the order: the catalogue's child has ended before SQLite's starts, so the two
    // do not compete for the machine.
    Step st{name, InChild(std::string(name) + " (catalogue)", mine),
            InChild(std::string(name) + " (sqlite)", theirs)};
    report(st);
    steps.push_back(st);
  };

  step(
      "make", [&] { MakeCatalogue(dir, s); }, [&] { SqliteMake(sqlite, s); });
  // Has to follow make, which leaves the description in dir, and runs in the parent between two
  // steps, so its time is not counted.
  WriteRetitledDescription(ini, retitled);
  step(
      "check", [&] { Check(dir, ini); }, [&] { SqliteCheck(sqlite); });
  step(
      "retitle", [&] { Check(dir, retitled); }, [&] { SqliteRetitle(sqlite); });
  // Must be the last step: the comparison below reads the authors it fills in, and the README row
  // takes its peak memory from steps.back().
  step(
      "fill", [&] { Fill(dir); }, [&] { SqliteFill(sqlite); });

  const long differ = CompareResults(sqlite, dir);
  std::printf("books whose main author differs from sqlite's: %ld\n", differ);
  // One row for the table in bench/README.md.
  std::printf("| %ld |", s.books);
  for (const Step& st : steps) {
    std::printf(" %.2f / %.2f s = %.2f x (cpu %.2f x) |", st.mine.seconds, st.theirs.seconds,
                st.mine.seconds / st.theirs.seconds, st.mine.cpu / st.theirs.cpu);
  }
  std::printf(" %.1f MB |\n", steps.back().mine.peak_mb);
  fs::remove_all(dir);
  return differ == 0 ? 0 : 1;
}
