// The main-author fill on a PostgreSQL server against the same work done by
// set-based SQL UPDATEs on that server, in the same run (goal <= 2.0 x).
//
//   build/pg_fill_bench [BOOKS LINKS AUTHORS]    (default 100000 120000 20000)
//
// Run it inside scripts/with-postgres.sh (it starts itself there when no
// server is named in the environment).  catgen, beside this program, makes
// the catalogue; `pdx copy` puts it on the server twice, in the schemas
// "fill" and "yard".  The fill (catalogue::FillMainAuthors through an alias
// BooksDB of TYPE=POSTGRESQL, a view that does nothing) runs over "fill" in
// a child process; then the UPDATEs of fill_bench, in PostgreSQL's dialect,
// run over "yard" in one transaction.  Both results are compared book by
// book on the server.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "platform/engine/alias_config.h"
#include "platform/pgsql/connection.h"
#include "platform/text/cp1251.h"
#include "tools/pdx/copy.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Die;
using bench::Seconds;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string AliasSection(const std::string& name, const std::string& schema) {
  return "[" + name + "]\nTYPE=POSTGRESQL\nHOST=" + Env("PGHOST") + "\nPORT=" + Env("PGPORT") +
         "\nDBNAME=" + Env("PGDATABASE") + "\nUSER=" + Env("PGUSER") + "\nSCHEMA=" + schema + "\n";
}

// fill_bench's UPDATEs (bench::SqliteFillMainAuthors) in PostgreSQL's
// dialect, in one transaction.
void SqlFill(pgsql::Connection& db) {
  db.Begin();
  db.Exec(
      "UPDATE \"CR_AUTHORS\" c SET \"Main\" = true WHERE c.\"Type\" = '1' "
      "AND c.\"ID\" IN (SELECT \"ID\" FROM books WHERE coalesce(\"MainAuthor\", '') = '') "
      "AND (SELECT count(*) FROM \"CR_AUTHORS\" d WHERE d.\"ID\" = c.\"ID\" AND d.\"Type\" = '1') "
      "<= 3");
  db.Exec(
      "UPDATE books b SET \"MainAuthor\" = CASE "
      "WHEN (SELECT count(*) FROM \"CR_AUTHORS\" c WHERE c.\"ID\" = b.\"ID\" AND c.\"Type\" = '1') "
      "> 3 THEN 'Сборник' "
      "ELSE (SELECT substr(string_agg(',' || coalesce(a.\"ShortName\", ''), '' "
      "ORDER BY c.\"AuthorID\", c.\"Type\"), 2, 50) FROM \"CR_AUTHORS\" c "
      "LEFT JOIN authors a ON a.\"ID\" = c.\"AuthorID\" "
      "WHERE c.\"ID\" = b.\"ID\" AND c.\"Type\" = '1') END "
      "WHERE coalesce(\"MainAuthor\", '') = ''");
  db.Commit();
}

}  // namespace

int main(int argc, char** argv) {
  if (Env("BOOKDB_TEST_PGHOST").empty()) {
    // A server of its own, as the tests get theirs.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string script = std::string(BOOKDB_SOURCE_DIR) + "/scripts/with-postgres.sh";
    std::vector<char*> args{script.data(), self.data()};
    for (int k = 1; k < argc; ++k) args.push_back(argv[k]);
    args.push_back(nullptr);
    execv(script.c_str(), args.data());
    Die("cannot run " + script);
  }
  long books = argc > 1 ? std::atol(argv[1]) : 100000;
  long links = argc > 2 ? std::atol(argv[2]) : books * 6 / 5;
  long authors = argc > 3 ? std::atol(argv[3]) : books / 5;
  std::string dir =
      (fs::temp_directory_path() / ("pg_fill_bench_" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  auto start = Clock::now();
  bench::RunCatgen(dir, books, links, authors);
  std::printf("catalogue: %ld books, %ld links, %ld authors (catgen %.1f s)\n", books, links,
              authors, Seconds(start));

  const std::string conf = dir + "/server.conf";
  {
    std::ofstream out(conf);
    out << AliasSection("BooksDB", "fill") << AliasSection("Yard", "yard");
  }
  setenv("PDX_CONFIG", conf.c_str(), 1);
  std::unique_ptr<pgsql::Connection> db = pgsql::Connection::Open(pdx::PostgresqlAliasOf("Yard"));
  db->Exec("CREATE SCHEMA fill");
  db->Exec("CREATE SCHEMA yard");
  start = Clock::now();
  if (pdxtool::Copy({dir, ":BooksDB"}) != 0 || pdxtool::Copy({dir, ":Yard"}) != 0) {
    Die("pdx copy failed");
  }
  db->Exec("ANALYZE");
  std::printf("copied to the server twice (%.1f s)\n", Seconds(start));

  bench::FillRun fill = bench::RunFillInChild();
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  start = Clock::now();
  SqlFill(*db);
  const double sql_seconds = Seconds(start);
  getrusage(RUSAGE_SELF, &after);

  const std::string differ =
      db->Exec(
            "SELECT count(*) FROM fill.books f JOIN yard.books y USING (\"ID\") "
            "WHERE coalesce(f.\"MainAuthor\", '') <> coalesce(y.\"MainAuthor\", '')")
          .text(0, 0);
  const std::string marks =
      db->Exec("SELECT count(*) FROM fill.\"CR_AUTHORS\" WHERE \"Main\"").text(0, 0);
  const std::string sql_marks =
      db->Exec("SELECT count(*) FROM yard.\"CR_AUTHORS\" WHERE \"Main\"").text(0, 0);
  std::printf("fill on the server: %.3f s (processor time of the fill's process %.3f s)\n",
              fill.seconds, fill.cpu_seconds);
  std::printf("SQL UPDATEs:        %.3f s  -> fill / SQL = %.2f x (goal <= 2.0)\n", sql_seconds,
              fill.seconds / sql_seconds);
  std::printf("books whose MainAuthor differs: %s; links marked: %s (SQL %s)\n", differ.c_str(),
              marks.c_str(), sql_marks.c_str());
  fs::remove_all(dir);
  return differ == "0" && marks == sql_marks ? 0 : 1;
}
