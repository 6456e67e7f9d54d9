// bookdb's command line, pdx and catgen in the user's language: Russian
// under a Russian locale (LC_ALL, then LC_MESSAGES, then LANG), English
// under C and under a language the catalogue lacks.  Help, usage errors,
// progress and the messages of the engine, the data-access layer and the
// system, the names and values they carry kept as they are; every message
// on standard error after the program's name.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/cli/cli_util.h"

namespace cli_test {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Only LANG is set, the weakest of the three variables, so an LC_ALL or LC_MESSAGES that also
// reached the program would win and the expected Russian would not appear. Rows that test that
// ranking spell out their own environment.
const Env kRussian = {{"LANG", "ru_RU.UTF-8"}};
const Env kC = {{"LANG", "C"}};

// A table of runs checked by one loop. The rows share one directory and run in order, so a run
// that changed the catalogue would show in later ones. The refused loads must leave books as it
// was: had the first kept its row 100, the later copy would report 11 records, not 10.
TEST_F(CliTest, TheCommandLineSpeaksTheLocalesLanguage) {
  // The expected texts lean on this data: three tables, ten books, a book with ID 1, and an author
  // with ID 1 born 09.09.1828. A change to the demo records can break rows that look unrelated.
  MakeDemoCatalogue();
  // The command names the table as d and pdx adds .DB, so the path it reaches exists but is a
  // directory. Without this the row would get the message for a table that does not exist.
  std::filesystem::create_directory(dir_ + "/d.DB");
  // An ordinary file sitting where catgen is asked to make its directory; the name is taken, so
  // creating it has to fail.
  WriteFile("afile", "");
  // A field line whose type went into the name's columns, last in the file.
  const std::string bad_description =
      Description({{"X.DB", "x", {{"ID", "Integer", "", true}}, {}}}) + "Pages Integer\r\n";
  // None of the description files here is called bookdb.ini; a row picks one with --description,
  // which leaves the plain check row unaffected by the broken ones.
  WriteFile("bad.ini", bad_description);
  // The fields are sound and only the table's name is wrong, because of its slash. That brings out
  // a message that carries a second one in brackets, and both must be translated.
  WriteFile("badname.ini", Description({{"../X.DB", "x", {{"ID", "Integer", "", true}}, {}}}));
  // Starts from the description of the demo tables themselves, so the one field altered below is
  // the only thing the check can object to.
  std::vector<DescribedTable> dates_to_numbers = DemoDescription();
  dates_to_numbers[2].fields[4] = {"BirthDay", "SmallInt", ""};  // "09.09.1828" ... go nowhere
  WriteFile("stop.ini", Description(dates_to_numbers));
  const std::string bad_line =
      std::to_string(std::count(bad_description.begin(), bad_description.end(), '\n'));
  // The expected texts are std::string, not literals, because some are put together at run time
  // from dir_ and bad_line.
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    // Rows on precedence set two variables that disagree: LANG=C with LC_ALL=ru_RU.UTF-8 must give
    // Russian, LANG=ru_RU.UTF-8 with LC_MESSAGES=C must give English.
    Env env;
    // 0 is success, 2 a command line that is wrong in itself, 1 a well-formed command that could
    // not be carried out.
    int status;
    // Empty means not checked, since every text starts with the empty string.
    std::string out;         // the start of standard output
    // Empty is stricter than for out: the loop then demands that nothing at all was written.
    std::string err;         // the start of standard error
    std::string input = "";  // standard input
  } cases[] = {
      {"bookdb help in Russian",
       BOOKDB_PATH,
       {"--help"},
       kRussian,
       0,
       "Использование: bookdb [параметры] КОМАНДА [ПАРАМЕТРЫ]\n"
       "Программа обслуживания каталога книг.",
       ""},
      {"bookdb help in English",
       BOOKDB_PATH,
       {"--help"},
       kC,
       0,
       "Usage: bookdb [options] COMMAND [OPTIONS]\nThe book catalogue's maintenance tool.",
       ""},
      {"a language without a catalogue",
       BOOKDB_PATH,
       {"--help"},
       {{"LANG", "de_DE.UTF-8"}},
       0,
       "Usage: bookdb",
       ""},
      {"LC_ALL before LANG",
       BOOKDB_PATH,
       {"--help"},
       {{"LANG", "C"}, {"LC_ALL", "ru_RU.UTF-8"}},
       0,
       "Использование: bookdb",
       ""},
      {"LC_MESSAGES before LANG",
       BOOKDB_PATH,
       {"--help"},
       {{"LANG", "ru_RU.UTF-8"}, {"LC_MESSAGES", "C"}},
       0,
       "Usage: bookdb",
       ""},
      {"a command's help",
       BOOKDB_PATH,
       {"check", "--help"},
       kRussian,
       0,
       "Использование: bookdb [параметры] check\nПриводит таблицы каталога",
       ""},
      {"bookdb usage error",
       BOOKDB_PATH,
       {"frobnicate"},
       kRussian,
       2,
       "",
       "bookdb: неизвестная команда: frobnicate\nПодробнее: 'bookdb --help'.\n"},
      {"Qt's own usage error",
       BOOKDB_PATH,
       {"check", "--bogus"},
       kRussian,
       2,
       "",
       "bookdb: Неизвестный параметр 'bogus'.\nПодробнее: 'bookdb check --help'.\n"},
      {"progress and the end",
       BOOKDB_PATH,
       {"check"},
       kRussian,
       0,
       "",
       "1 из 3: Книги\n2 из 3: Авторы книг\n3 из 3: Авторы\nГотово.\n"},
      {"pdx usage in Russian",
       PDX_PATH,
       {"--help"},
       kRussian,
       0,
       "использование: pdx КОМАНДА КАТАЛОГ ...",
       ""},
      {"pdx usage in English", PDX_PATH, {"--help"}, kC, 0, "usage: pdx COMMAND DIR ...", ""},
      {"pdx usage error",
       PDX_PATH,
       {"frobnicate"},
       kRussian,
       2,
       "",
       "pdx: неизвестная команда frobnicate\nиспользование: pdx"},
      {"the engine's error in Russian",
       PDX_PATH,
       {"info", ".", "NOPE"},
       kRussian,
       1,
       "",
       "pdx: ./NOPE.DB: таблица не существует\n"},
      {"the engine's error in English",
       PDX_PATH,
       {"info", ".", "NOPE"},
       kC,
       1,
       "",
       "pdx: ./NOPE.DB: table does not exist\n"},
      {"a message made of the engine's",
       PDX_PATH,
       {"load", ".", "books"},
       kRussian,
       1,
       "",
       "pdx: строка 3: books.DB: нарушение ключа; ничего не загружено\n",
       "ID,Title\n100,Новая\n1,Та же\n"},
      {"a directory for a table",
       PDX_PATH,
       {"info", ".", "d"},
       kRussian,
       1,
       "",
       "pdx: ./d.DB: это каталог, а не таблица\n"},
      {"a value the field refuses",
       PDX_PATH,
       {"load", ".", "books"},
       kRussian,
       1,
       "",
       "pdx: строка 2: поле ID: 'x' не является допустимым значением типа AutoInc; ничего не "
       "загружено\n",
       "ID,Title\nx,Книга\n"},
      {"a value that spells a known text stays as it is",
       PDX_PATH,
       {"load", ".", "books"},
       kRussian,
       1,
       "",
       "pdx: строка 2: поле ID: 'key violation' не является допустимым значением типа AutoInc; "
       "ничего не загружено\n",
       "ID,Title\n\"key violation\",Книга\n"},
      {"the CSV reader's error",
       PDX_PATH,
       {"load", ".", "books"},
       kRussian,
       1,
       "",
       "pdx: строка 2: незакрытое поле в кавычках во входных данных CSV; ничего не загружено\n",
       "ID,Title\n1,\"Книга\n"},
      {"a missing alias",
       PDX_PATH,
       {"info", ":NOPE", "books"},
       kRussian,
       1,
       "",
       "pdx: псевдоним NOPE: не определён в " + dir_ +
           "/pdx.conf; чтобы определить его, выполните \"pdx alias add NOPE КАТАЛОГ\" или "
           "запишите туда строки \"[NOPE]\", \"TYPE=STANDARD\" и \"PATH=КАТАЛОГ\" (КАТАЛОГ: "
           "каталог с таблицами)\n"},
      {"an unknown column",
       PDX_PATH,
       {"sql", ".", "SELECT nope FROM books"},
       kRussian,
       1,
       "",
       "pdx: нет такого столбца: nope\n"},
      {"a syntax error",
       PDX_PATH,
       {"sql", ".", "SELECT FROM books"},
       kRussian,
       1,
       "",
       "pdx: около \"FROM\": синтаксическая ошибка\n"},
      {"what was not done after the message of why",
       PDX_PATH,
       {"sql", ".", "UPDATE books SET ID = 2 WHERE ID = 1"},
       kRussian,
       1,
       "",
       "pdx: запись ID = 1: её новый ключ уже занят; ничего не изменено\n"},
      {"a value that does not fit",
       PDX_PATH,
       {"sql", ".", "UPDATE books SET Year = 'abc' WHERE ID = 1"},
       kRussian,
       1,
       "",
       "pdx: запись ID = 1: 'abc' не помещается в столбец \"Year\" (Short); ничего не изменено\n"},
      {"copy's progress",
       PDX_PATH,
       {"copy", ".", "sqlite:books.sqlite", "books"},
       kRussian,
       0,
       "",
       "books: скопировано записей: 10\n"},
      {"copy onto a table that exists",
       PDX_PATH,
       {"copy", ".", ".", "books"},
       kRussian,
       1,
       "",
       "pdx: каталог .: таблица books существует (чтобы перезаписать её, добавьте --replace)\n"},
      {"copy's usage error",
       PDX_PATH,
       {"copy", ".", "sqlite:"},
       kRussian,
       2,
       "",
       "pdx: sqlite: требует имени файла (sqlite:ФАЙЛ)\nиспользование: pdx"},
      {"a description file that is missing",
       BOOKDB_PATH,
       {"check", "--description", "none.ini"},
       kRussian,
       1,
       "",
       "bookdb: Файл не найден - none.ini\n"},
      {"a description's error",
       BOOKDB_PATH,
       {"check", "--description", "bad.ini"},
       kRussian,
       1,
       "",
       "bookdb: bad.ini, строка " + bad_line +
           ": \"Pages Integer\": не указан тип в столбцах 42-51 (в строке поля имя занимает "
           "столбцы 1-41, слово типа начинается со столбца 42)\n"},
      {"a message within a message",
       BOOKDB_PATH,
       {"check", "--description", "badname.ini"},
       kRussian,
       1,
       "",
       "bookdb: Недопустимое имя таблицы в описании: \"../X.DB\" (в имени таблицы не может быть "
       "\"/\" или \"\\\")\n"},
      {"values the check cannot carry over",
       BOOKDB_PATH,
       {"check", "--description", "stop.ini"},
       kRussian,
       1,
       "",
       "bookdb: Недопустимое значение поля 'BirthDay': запись ID=1 таблицы AUTHORS.DB содержит "
       "\"09.09.1828\", которое поле, переопределённое как SmallInt, принять не может; проверка "
       "структуры ничего не изменила (bookdb check --plan перечисляет значения, которые нельзя "
       "перенести)\n"},
      {"no display for the window",
       BOOKDB_PATH,
       {},
       kRussian,
       1,
       "",
       "bookdb: окну нужен дисплей; вместо окна выполните команду (bookdb check, bookdb fill; "
       "см. bookdb --help) или запустите окно на виртуальном дисплее: xvfb-run -a bookdb\n"},
      {"catgen's usage", CATGEN_PATH, {}, kRussian, 2, "", "использование: catgen КАТАЛОГ"},
      {"catgen's error",
       CATGEN_PATH,
       {"afile"},
       kRussian,
       1,
       "",
       "catgen: afile: не удаётся создать каталог: это не каталог\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunProgram(c.program, c.args, dir_, c.input, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    // rfind with position 0 tries only the very start, so it returns 0 for a prefix and npos
    // otherwise. Help texts can thus grow at the end without breaking the row.
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    // The prefix test above passes for any output when err is empty, so silence needs a check of
    // its own.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

// On a terminal the bar says what is being done inside a table's turn; the
// statement keeps its SQL.
TEST_F(CliTest, TheProgressBarSpeaksTheLocalesLanguage) {
  MakeDemoCatalogue();
  std::vector<DescribedTable> d = DemoDescription();
  // Both sizes only grow, so every value still fits and the check can finish with status 0.
  d[0].fields[1].size = "120";  // books.Title: 100 -> 120, its index with it
  d[0].fields[2].size = "60";   // books.MainAuthor: 50 -> 60
  // ID is already the key and unique, so adding ShortName cannot produce duplicates; the key is
  // rebuilt without losing a record.
  d[2].fields[3].key = true;    // authors: key ID;ShortName
  // The check below is given no --description; it picks up these changes from bookdb.ini in the
  // directory it runs in.
  WriteFile("bookdb.ini", Description(d));
  // A terminal is needed because without one the check prints plain lines such as "1 из 3: Книги"
  // and draws no bar.
  const RunResult r = RunOnTerminal(BOOKDB_PATH, {"check"}, dir_, kRussian);
  // Stops the test here on failure, as the searches below would only add noise.
  ASSERT_EQ(r.status, 0) << r.err;
  // Each text begins with a carriage return and the erase-to-end-of-line sequence, so it must be
  // the start of a redraw, and ends with the bracket that opens the bar.
  for (const char* shown :
       {"\r\x1b[KКниги: ALTER TABLE [", "\r\x1b[KКниги: перенесено значений 10 из 10 [",
        "\r\x1b[KКниги: индекс BYTITLE [", "\r\x1b[KАвторы: первичный ключ ID;ShortName ["}) {
    // Searched for anywhere, since the redraws follow one another in a single stream; their order
    // is not checked.
    EXPECT_NE(r.err.find(shown), std::string::npos) << shown << "\n" << r.err;
  }
}

}  // namespace
}  // namespace cli_test
