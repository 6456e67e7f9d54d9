/*
 * Runs the main-author fill in a forked child and does the same work in SQLite as two UPDATEs, so
 * that a benchmark can set one against the other. The child sends its elapsed time through a pipe,
 * and the parent adds the memory and processor time the kernel counted for it. Failures in the
 * parent end the run through one exit, so callers get no error codes to test.
 */
#include "bench/bench_util.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "catalogue/catalogue_tables.h"
#include "platform/db/component.h"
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
  // Names "A" and "B" join to ",A,B", and substr from 2 leaves "A,B". A link without an author
  // still adds its comma; a book without links of type '1' gets NULL.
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

FillRun RunFillInChild(const std::string& pdx_config) {
  int fds[2];
  if (pipe(fds) != 0) Die("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (!pdx_config.empty()) setenv("PDX_CONFIG", pdx_config.c_str(), 1);
    // Stays negative if the fill throws, which both the exit status and the parent's test treat as
    // failure.
    double seconds = -1;
    try {
      db::TComponent owner;
      catalogue::CatalogueTables tables = catalogue::MakeCatalogueTables(&owner);
      bench::NoFillView view;
      auto start = Clock::now();
      catalogue::FillMainAuthors(owner, tables, view);
      seconds = Seconds(start);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fill: %s\n", text::Cp1251ToUtf8(e.what()).c_str());
    }
    ssize_t n = write(fds[1], &seconds, sizeof seconds);
    // _exit skips the stdio flush, so output the parent had buffered before the fork is not
    // printed twice.
    _exit(n == sizeof seconds && seconds >= 0 ? 0 : 1);
  }
  // Without this close, a child that died before writing would leave the read below waiting
  // forever, as the pipe would never reach its end.
  close(fds[1]);
  double seconds = -1;
  if (read(fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // Gives the usage of this child alone; RUSAGE_CHILDREN would mix in an earlier catgen run.
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || seconds < 0) Die("the fill failed");
  return {seconds, usage.ru_maxrss, CpuSeconds(usage)};
}

std::string CatgenPath() {
  // Follows the running program's own path, so the current directory does not matter:
  // /x/build/fill_bench gives /x/build/catgen.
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
