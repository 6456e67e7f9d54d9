// bookdb's command line and pdx in the user's language: Russian under a
// Russian locale (LC_ALL, then LC_MESSAGES, then LANG), English under C and
// under a language the catalogue lacks.  Help, usage errors, progress and
// the engine's messages; every message on standard error after the
// program's name.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/cli_util.h"

namespace cli_test {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

const Env kRussian = {{"LANG", "ru_RU.UTF-8"}};
const Env kC = {{"LANG", "C"}};

TEST_F(CliTest, TheCommandLineSpeaksTheLocalesLanguage) {
  MakeDemoCatalogue();
  std::filesystem::create_directory(dir_ + "/d.DB");
  struct Case {
    const char* name;
    bool pdx;
    std::vector<std::string> args;
    Env env;
    int status;
    std::string out;         // the start of standard output
    std::string err;         // the start of standard error
    std::string input = "";  // standard input
  } cases[] = {
      {"bookdb help in Russian",
       false,
       {"--help"},
       kRussian,
       0,
       "Использование: bookdb [параметры] КОМАНДА [ПАРАМЕТРЫ]\n"
       "Программа обслуживания каталога книг.",
       ""},
      {"bookdb help in English",
       false,
       {"--help"},
       kC,
       0,
       "Usage: bookdb [options] COMMAND [OPTIONS]\nThe book catalogue's maintenance tool.",
       ""},
      {"a language without a catalogue",
       false,
       {"--help"},
       {{"LANG", "de_DE.UTF-8"}},
       0,
       "Usage: bookdb",
       ""},
      {"LC_ALL before LANG",
       false,
       {"--help"},
       {{"LANG", "C"}, {"LC_ALL", "ru_RU.UTF-8"}},
       0,
       "Использование: bookdb",
       ""},
      {"LC_MESSAGES before LANG",
       false,
       {"--help"},
       {{"LANG", "ru_RU.UTF-8"}, {"LC_MESSAGES", "C"}},
       0,
       "Usage: bookdb",
       ""},
      {"a command's help",
       false,
       {"check", "--help"},
       kRussian,
       0,
       "Использование: bookdb [параметры] check\nПриводит таблицы каталога",
       ""},
      {"bookdb usage error",
       false,
       {"frobnicate"},
       kRussian,
       2,
       "",
       "bookdb: неизвестная команда: frobnicate\nПодробнее: 'bookdb --help'.\n"},
      {"Qt's own usage error",
       false,
       {"check", "--bogus"},
       kRussian,
       2,
       "",
       "bookdb: Неизвестный параметр 'bogus'.\nПодробнее: 'bookdb check --help'.\n"},
      {"progress and the end",
       false,
       {"check"},
       kRussian,
       0,
       "",
       "1 из 3: Книги\n2 из 3: Авторы книг\n3 из 3: Авторы\nГотово.\n"},
      {"pdx usage in Russian",
       true,
       {"--help"},
       kRussian,
       0,
       "использование: pdx КОМАНДА КАТАЛОГ ...",
       ""},
      {"pdx usage in English", true, {"--help"}, kC, 0, "usage: pdx COMMAND DIR ...", ""},
      {"pdx usage error",
       true,
       {"frobnicate"},
       kRussian,
       2,
       "",
       "pdx: неизвестная команда frobnicate\nиспользование: pdx"},
      {"the engine's error in Russian",
       true,
       {"info", ".", "NOPE"},
       kRussian,
       1,
       "",
       "pdx: ./NOPE.DB: таблица не существует\n"},
      {"the engine's error in English",
       true,
       {"info", ".", "NOPE"},
       kC,
       1,
       "",
       "pdx: ./NOPE.DB: table does not exist\n"},
      {"a message made of the engine's",
       true,
       {"load", ".", "books"},
       kRussian,
       1,
       "",
       "pdx: строка 3: books.DB: нарушение ключа; ничего не загружено\n",
       "ID,Title\n100,Новая\n1,Та же\n"},
      {"a directory for a table",
       true,
       {"info", ".", "d"},
       kRussian,
       1,
       "",
       "pdx: ./d.DB: это каталог, а не таблица\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunProgram(c.pdx ? PDX_PATH : BOOKDB_PATH, c.args, dir_, c.input, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace cli_test
