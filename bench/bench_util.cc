#include "bench/bench_util.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/text/cp1251.h"

namespace bench {

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double CpuSecondsSoFar() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return CpuSeconds(u);
}

void Die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

void SqliteExec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    Die(std::string("sqlite: ") + (err != nullptr ? err : "error") + " in " + sql);
  }
}

void SqliteFillMainAuthors(sqlite3* db) {
  bench::SqliteExec(db, "BEGIN");
  bench::SqliteExec(
      db,
      "UPDATE cr_authors SET main = 1 WHERE type = '1' "
      "AND id IN (SELECT id FROM books WHERE coalesce(main_author, '') = '') "
      "AND (SELECT count(*) FROM cr_authors c WHERE c.id = cr_authors.id AND c.type = '1') <= 3");
  bench::SqliteExec(
      db,
      "UPDATE books SET main_author = CASE "
      "WHEN (SELECT count(*) FROM cr_authors c WHERE c.id = books.id AND c.type = '1') > 3 "
      "THEN 'Сборник' "
      "ELSE (SELECT substr(group_concat(name, ''), 2, 50) FROM ("
      "  SELECT ',' || coalesce(a.short_name, '') AS name FROM cr_authors c "
      "  LEFT JOIN authors a ON a.id = c.author_id "
      "  WHERE c.id = books.id AND c.type = '1' ORDER BY c.author_id, c.type)) END "
      "WHERE coalesce(main_author, '') = ''");
  bench::SqliteExec(db, "COMMIT");
}

std::string CatgenPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "catgen").string();
}

void RunCatgen(const std::string& dir, long books, long links, long authors) {
  const std::string command = "'" + CatgenPath() + "' '" + dir + "' --books " +
                              std::to_string(books) + " --links " + std::to_string(links) +
                              " --authors " + std::to_string(authors);
  if (std::system(command.c_str()) != 0) Die("catgen failed: " + command);
}

void QuietCheckView::ShowMessage(const std::string& text) {
  std::printf("check says: %s\n", text::Cp1251ToUtf8(text).c_str());
}

}  // namespace bench
