// catgen: makes a book catalogue: the description file "bookdb.ini", the
// tables books.DB, CR_AUTHORS.DB and authors.DB with their keys and indexes,
// and records: books, authors and links of several kinds between them.
//
//   catgen DIR [--books N] [--links N] [--authors N] [--seed N] [--demo]
//
// With --demo the records are a small readable sample (Russian classics);
// otherwise they are generated (for benchmarks).  DIR is made when missing.
// An alias configuration "pdx.conf" naming DIR (as an absolute path) as
// "BooksDB" is written beside the tables.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/error.h"
#include "platform/engine/index.h"
#include "platform/engine/sql/sql_executor.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "structure/description_format.h"
#include "translations/l10n.h"

namespace {

using text::A;

// An empty dir means that none was given. The counts and the seed shape generated records only.
// links is an upper limit: repeated links are drawn but not written.
struct Options {
  std::string dir;
  long books = 1000, links = 1200, authors = 200;
  unsigned seed = 1;
  bool demo = false;
};

using structure::FormatFieldLine;
using structure::FormatTableLine;

// Builds the description as bytes in code page 1251. It states the same tables, fields, sizes and
// indexes as MakeTables and AddIndexes, so a change to one belongs in the others too: String 100
// here is CHAR(100) there. The last argument of FormatFieldLine is true for exactly the fields of
// the PRIMARY KEY.
std::string Description() {
  const char* ruler = "--------------------------------------------------------------";
  std::vector<std::string> l;
  l.push_back(A("; Структура каталога книг"));
  l.push_back(FormatTableLine("books.DB", A("Книги")));
  std::string heading = FormatFieldLine("Field name", "Type", "Size", false);
  // Pads the heading so that "Key" begins in column 62; a heading longer than 61 characters would
  // be cut.
  heading.resize(61, ' ');
  l.push_back(heading + "Key");
  l.push_back(ruler);
  l.push_back(FormatFieldLine("ID", "AutoInc", "", true));
  l.push_back(FormatFieldLine("Title", "String", "100", false));
  l.push_back(FormatFieldLine("MainAuthor", "String", "50", false));
  l.push_back(FormatFieldLine("Year", "SmallInt", "", false));
  l.push_back(FormatFieldLine("Notes", "Blob(0,0)", "", false));
  l.push_back("[Indexes]");
  l.push_back("BYTITLE=Title");
  l.push_back("");
  l.push_back(FormatTableLine("CR_AUTHORS.DB", A("Авторы книг")));
  l.push_back(ruler);
  l.push_back(FormatFieldLine("ID", "Integer", "", true));
  l.push_back(FormatFieldLine("AuthorID", "Integer", "", true));
  l.push_back(FormatFieldLine("Type", "String", "1", true));
  l.push_back(FormatFieldLine("Main", "Boolean", "", false));
  l.push_back("[Indexes]");
  l.push_back("BOOK=ID");
  l.push_back("AUTHOR=AuthorID");
  l.push_back("");
  l.push_back(FormatTableLine("authors.DB", A("Авторы")));
  l.push_back(ruler);
  l.push_back(FormatFieldLine("ID", "AutoInc", "", true));
  l.push_back(FormatFieldLine("FullName", "String", "100", false));
  l.push_back(FormatFieldLine("Image", "Blob(0,5)", "", false));
  l.push_back(FormatFieldLine("ShortName", "String", "40", false));
  l.push_back(FormatFieldLine("BirthDay", "String", "10", false));
  l.push_back(FormatFieldLine("DeadDay", "String", "10", false));
  l.push_back("[Indexes]");
  l.push_back("BYNAME=ShortName");
  std::string out;
  for (const std::string& s : l) out += s + "\r\n";
  return out;
}

// The column order is a contract with Demo and Generate, which hand Append one value for each
// column by position, not by name.
void MakeTables(const std::string& dir) {
  pdx::ExecuteSql(dir,
                  "CREATE TABLE \"books.DB\" (ID AUTOINC, Title CHAR(100), MainAuthor CHAR(50), "
                  "\"Year\" SMALLINT, Notes BLOB(0,0), PRIMARY KEY (ID))");
  pdx::ExecuteSql(dir,
                  "CREATE TABLE \"CR_AUTHORS.DB\" (ID INTEGER, AuthorID INTEGER, \"Type\" CHAR(1), "
                  "Main BOOLEAN, PRIMARY KEY (ID, AuthorID, \"Type\"))");
  pdx::ExecuteSql(dir,
                  "CREATE TABLE \"authors.DB\" (ID AUTOINC, FullName CHAR(100), Image BLOB(0,5), "
                  "ShortName CHAR(40), BirthDay CHAR(10), DeadDay CHAR(10), PRIMARY KEY (ID))");
}

// Runs after the records are in, so no secondary index exists while they are appended.
void AddIndexes(const std::string& dir) {
  auto add = [&](const char* table, const char* name, std::vector<std::string> fields) {
    pdx::IndexDef d;
    d.name = name;
    d.fields = std::move(fields);
    // Applies to every index made here, those on the integer fields ID and AuthorID included.
    d.case_insensitive = true;
    pdx::AddIndex(dir, table, d);
  };
  add("books.DB", "BYTITLE", {"Title"});
  add("CR_AUTHORS.DB", "BOOK", {"ID"});
  add("CR_AUTHORS.DB", "AUTHOR", {"AuthorID"});
  add("authors.DB", "BYNAME", {"ShortName"});
}

using pdx::Value;

// Fills authors, books and links in turn. The links name books and authors by their place in the
// arrays, counted from 1, so they fit only if the AutoInc fields of the new, empty tables number
// the records in the order of appending.
void Demo(const std::string& dir) {
  struct Author {
    const char* full;
    const char* shrt;
    const char* born;
    const char* died;
  };
  // Links refer to these rows by position, Tolstoy being 1 and Pushkin 3. A new author goes at the
  // end, since a row put in between would shift the links to those after it.
  const Author authors[] = {
      {"Лев Николаевич Толстой", "Толстой Л.Н.", "09.09.1828", "20.11.1910"},
      {"Фёдор Михайлович Достоевский", "Достоевский Ф.М.", "11.11.1821", "09.02.1881"},
      {"Александр Сергеевич Пушкин", "Пушкин А.С.", "06.06.1799", "10.02.1837"},
      {"Антон Павлович Чехов", "Чехов А.П.", "29.01.1860", "15.07.1904"},
      {"Николай Васильевич Гоголь", "Гоголь Н.В.", "01.04.1809", "04.03.1852"},
      {"Михаил Афанасьевич Булгаков", "Булгаков М.А.", "15.05.1891", "10.03.1940"},
      {"Илья Ильф", "Ильф И.", "15.10.1897", "13.04.1937"},
      {"Евгений Петров", "Петров Е.", "13.12.1902", "02.07.1942"},
      {"Аркадий Натанович Стругацкий", "Стругацкий А.Н.", "28.08.1925", "12.10.1991"},
      {"Борис Натанович Стругацкий", "Стругацкий Б.Н.", "15.04.1933", "19.11.2012"},
  };
  {
    auto t = pdx::Table::Open(dir, "authors.DB", true);
    for (const Author& a : authors) {
      // The first null leaves ID to the AutoInc column, the second leaves Image empty.
      t->Append({Value::Null(), Value::Str(A(a.full)), Value::Null(), Value::Str(A(a.shrt)),
                 Value::Str(a.born), Value::Str(a.died)});
    }
    t->Close();
  }
  struct Book {
    const char* title;
    int year;
    std::vector<std::pair<int, char>> links;  // author, kind
  };
  // The second book, with {2, '1'} and {3, '2'}, becomes the link records (2, 2, "1") and (2, 3,
  // "2"). Links are written in the order listed, which need not be key order: the fifth book has
  // author 1 last.
  const std::vector<Book> books = {
      {"Война и мир", 1869, {{1, '1'}}},
      {"Преступление и наказание", 1866, {{2, '1'}, {3, '2'}}},
      {"Двенадцать стульев", 1928, {{7, '1'}, {8, '1'}}},
      {"Пикник на обочине", 1972, {{9, '1'}, {10, '1'}, {6, '3'}}},
      {"Русские повести XIX века", 1950, {{3, '1'}, {4, '1'}, {5, '1'}, {1, '1'}}},
      {"Мастер и Маргарита", 1967, {{6, '1'}}},
      {"Словарь без автора", 2001, {}},
      {"Избранное", 1980, {{11, '1'}}},  // an author who is not in the table
      {"Ревизор", 1836, {{5, '1'}, {4, '2'}}},
      {"Мёртвые души", 1842, {{5, '1'}}},
  };
  {
    auto t = pdx::Table::Open(dir, "books.DB", true);
    for (const Book& b : books) {
      t->Append({Value::Null(), Value::Str(A(b.title)), Value::Null(), Value::Int(b.year),
                 Value::Null()});
    }
    t->Close();
  }
  {
    auto t = pdx::Table::Open(dir, "CR_AUTHORS.DB", true);
    int id = 0;
    for (const Book& b : books) {
      // Counted before the links are looked at, so a book without any still uses up its number:
      // the seventh has none, and the link of the eighth is written with ID 8.
      ++id;
      for (auto [author, kind] : b.links) {
        t->Append({Value::Int(id), Value::Int(author), Value::Str(std::string(1, kind)),
                   Value::Bool(false)});
      }
    }
    t->Close();
  }
}

// One generator serves the years first and then the links, so the same seed and counts give the
// same records, while another number of books changes the links as well.
void Generate(const std::string& dir, const Options& o) {
  std::mt19937 rng(o.seed);
  {
    auto t = pdx::Table::Open(dir, "authors.DB", true);
    for (long i = 1; i <= o.authors; ++i) {
      t->Append({Value::Null(), Value::Str(A("Автор номер ") + std::to_string(i)), Value::Null(),
                 Value::Str(A("Автор ") + std::to_string(i)), Value::Null(), Value::Null()});
    }
    t->Close();
  }
  {
    auto t = pdx::Table::Open(dir, "books.DB", true);
    for (long i = 1; i <= o.books; ++i) {
      // Years run from 1900 to 2019.
      t->Append({Value::Null(), Value::Str(A("Книга номер ") + std::to_string(i)), Value::Null(),
                 Value::Int(1900 + static_cast<int>(rng() % 120)), Value::Null()});
    }
    t->Close();
  }
  {
    // Links: spread over the books, mostly of kind "1", in key order.
    auto t = pdx::Table::Open(dir, "CR_AUTHORS.DB", true);
    std::vector<std::vector<std::pair<long, char>>> per_book;
    // Counts links drawn, not records written; duplicates dropped below are still included.
    long made = 0;
    for (long book = 1; book <= o.books && made < o.links; ++book) {
      // books_left includes the current book, so it is at least 1 and can be divided by.
      long left = o.links - made, books_left = o.books - book + 1;
      // Each book gets an even share of what is left, and one more with a chance equal to the
      // remainder's part. With 1200 links for 1000 books the first gets 1, and a second one when
      // the draw modulo 1000 is below 200, one time in five. For the last book books_left is 1, so
      // it takes all that is left.
      long n = left / books_left + (static_cast<long>(rng() % books_left) < left % books_left);
      // About one book in ten gets 0 to 3 extra links; the shares of later books shrink to match,
      // as left is worked out anew each time.
      if (rng() % 10 == 0) n += rng() % 4;  // some collections
      std::vector<std::pair<long, char>> ls;
      for (long k = 0; k < n && made < o.links; ++k, ++made) {
        // Braces evaluate their items from left to right, so the author is drawn before the kind
        // and a seed keeps its meaning. main has made sure that the number of authors is not zero.
        ls.push_back({1 + static_cast<long>(rng() % o.authors), rng() % 5 == 0 ? '2' : '1'});
      }
      // Book, author and kind form the primary key, so a repeated pair must go, and unique finds
      // only neighbours, hence the sort. One author may stay with both kinds. As the books ascend
      // too, the whole table is appended in key order.
      std::sort(ls.begin(), ls.end());
      ls.erase(std::unique(ls.begin(), ls.end()), ls.end());
      for (auto [author, kind] : ls) {
        t->Append({Value::Int(book), Value::Int(author), Value::Str(std::string(1, kind)),
                   Value::Bool(false)});
      }
    }
    t->Close();
  }
}

// The result is the exit status: 2 for a wrong command line, against 1 for a failure while
// working.
int Usage() {
  std::cerr << l10n::Tr("catgen",
                        "usage: catgen DIR [--books N] [--links N] [--authors N] [--seed N] "
                        "[--demo]\n")
                   .toStdString();
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the options are read, because a wrong option already prints a translated text.
  l10n::Load();
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i on to the value, so the main loop does not take it for an option or for DIR. With no
    // argument left it ends the program at once. Text that is not a number counts as 0.
    auto next = [&]() -> long {
      if (i + 1 >= argc) std::exit(Usage());
      return std::atol(argv[++i]);
    };
    if (a == "--books")
      o.books = next();
    else if (a == "--links")
      o.links = next();
    else if (a == "--authors")
      o.authors = next();
    else if (a == "--seed")
      o.seed = static_cast<unsigned>(next());
    else if (a == "--demo")
      o.demo = true;
    else if (!a.empty() && a[0] == '-')
      return Usage();
    else
      o.dir = a;
  }
  // Generate takes random numbers modulo the count of authors, so at least one is needed, and this
  // is asked with --demo too. Zero books or links are allowed and leave those tables empty.
  if (o.dir.empty() || o.authors < 1) return Usage();
  try {
    std::error_code error;
    // With the error code argument a failure is reported below in our own words, with the
    // directory's name; a directory that is already there is no error.
    std::filesystem::create_directories(o.dir, error);
    if (error)
      throw std::runtime_error(pdx::FileText(o.dir) +
                               ": cannot create directory: " + error.message());
    // The path goes into pdx.conf, where a relative one would depend on the current directory.
    // From /home/u, "data/./cat/" becomes "/home/u/data/cat/", and the next line drops the final
    // slash but leaves a bare "/" alone.
    o.dir = std::filesystem::absolute(o.dir).lexically_normal().string();
    if (o.dir.size() > 1 && o.dir.back() == '/') o.dir.pop_back();
    // Binary mode, as Description already ends its lines with CR LF.
    std::ofstream(o.dir + "/bookdb.ini", std::ios::binary) << Description();
    std::ofstream(o.dir + "/pdx.conf") << "[BooksDB]\nTYPE=STANDARD\nPATH=" << o.dir << "\n";
    MakeTables(o.dir);
    if (o.demo) {
      Demo(o.dir);
    } else {
      Generate(o.dir, o);
    }
    // Last step, for generated and sample records alike.
    AddIndexes(o.dir);
  } catch (const std::exception& e) {
    // The message is taken as code page 1251 and turned into UTF-8 before it is translated and
    // printed.
    std::cerr << "catgen: " << l10n::Message(text::Cp1251ToUtf8(e.what())) << "\n";
    return 1;
  }
  return 0;
}
