// SELECT, UPDATE and DELETE of the local SQL, against SQLite holding the
// same records: every query's rows must be SQLite's, row for row (NULLs,
// Cyrillic order with Ё after Е, dates, BCD), and its plan the one named.
// Then the changes: counted, refused whole, and all or nothing under a
// fault of the files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/check.h"
#include "platform/engine/error.h"
#include "platform/engine/sql/sql_executor.h"
#include "platform/engine/table.h"
#include "platform/engine/value_text.h"
#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"
#include "tests/support/fault_env.h"
#include "tests/support/temp_dir.h"

namespace pdx {
namespace {

// A query's rows as the engine gives them, cells in UTF-8 ("NULL" marks a
// NULL; the test data has no text spelled so).
struct Rows : SqlOutput {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  // Starts a new result: rows left from an earlier statement are dropped, so a Rows that is used
  // again holds the last result alone.
  void Columns(const std::vector<std::string>& names, int, const std::string&) override {
    columns.clear();
    for (const std::string& n : names) columns.push_back(text::Cp1251ToUtf8(n));
    rows.clear();
  }
  // The flag in `null` decides, not the cell's text, so an empty string that is not NULL stays an
  // empty cell and cannot be taken for one.
  void Row(const std::vector<std::string>& cells, const std::vector<bool>& null) override {
    std::vector<std::string> row;
    for (size_t k = 0; k < cells.size(); ++k) {
      row.push_back(null[k] ? "NULL" : text::Cp1251ToUtf8(cells[k]));
    }
    rows.push_back(row);
  }
};

// The order of text in a table of sort order "ancyrr", defined apart from
// the engine: Latin and the rest as in the code page, the Cyrillic
// alphabet with Ё after Е.
const char kAlphabet[] = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";

// Gives the weight of the UTF-8 character at *at and moves *at past it. ASCII weighs its own code
// (below 0x80), a letter of kAlphabet 0x100 plus its place there, anything else 0x1000, so the
// three groups sort in that order.
int Rank(const std::string& s, size_t* at) {
  const auto c = static_cast<unsigned char>(s[*at]);
  // The comma expression moves the index on and adds 0; c was copied beforehand, so the weight is
  // still that of the character just passed.
  if (c < 0x80) return c + (++*at, 0);
  // The lead byte tells the length: Ё is D0 81, and D0 & E0 is C0, so two bytes are taken.
  const size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  const std::string ch = s.substr(*at, len);
  *at += len;
  const std::string alphabet = kAlphabet;
  // A byte offset, not a letter count: each letter takes two bytes, so Е is at 10, Ё at 12 and Ж
  // at 14. Only the order matters. The last letter is at 130, which keeps the whole alphabet below
  // 0x1000.
  const size_t p = alphabet.find(ch);
  return p == std::string::npos ? 0x1000 : 0x100 + static_cast<int>(p);
}

// SQLite hands over lengths and no terminating zero, hence the sized strings. The sign of the
// result is the order: Ель against Ёлка gives 0x10A - 0x10C = -2, so Ель comes first, where plain
// code point order would put Ё before А.
int Collate(void*, int na, const void* a, int nb, const void* b) {
  const std::string x(static_cast<const char*>(a), static_cast<size_t>(na));
  const std::string y(static_cast<const char*>(b), static_cast<size_t>(nb));
  size_t i = 0, j = 0;
  // Each text has its own index, because characters at the same place may differ in length: one
  // byte for a Latin letter, two for a Cyrillic one.
  while (i < x.size() && j < y.size()) {
    const int d = Rank(x, &i) - Rank(y, &j);
    if (d != 0) return d;
  }
  // Reached when one text is used up: a text that begins the other sorts first ("ab" against "abc"
  // gives 0 - 1), and equal texts give 0.
  return (i < x.size()) - (j < y.size());
}

// Both cases of a word, and Ё among words with Е, so that a wrong collation changes the order of
// the rows. SetUp picks by (n * 7) % 13; 7 and 13 share no factor, so any 13 records in a row go
// through all the titles.
const char* const kTitles[] = {"Ёлка",  "Ель",   "Жук",   "Еда",  "ёж",     "ель",    "Apple",
                               "apple", "Zebra", "Война", "Вода", "Яблоко", "Ежевика"};

// Each test gets a new directory for the engine and a new SQLite database in memory, filled with
// the same 60 books and 4 authors, so a test may change both sides freely as long as it gives them
// the same changes.
class SqlQueryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    // Registered before the CREATE TABLE statements below, which name PDX for their text columns.
    sqlite3_create_collation(db_, "PDX", SQLITE_UTF8, nullptr, Collate);
    // SQLite's LIKE ignores the case of ASCII letters unless told otherwise.
    Lite("PRAGMA case_sensitive_like = ON");
    // SQLite's own spelling of the table: PDX gives titles the engine's order, and dates are kept
    // as ISO text, whose order is that of the calendar. An INTEGER PRIMARY KEY is the rowid, so a
    // plain scan comes in id order.
    Lite(
        "CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT COLLATE PDX, price REAL, "
        "pub TEXT, qty INTEGER, author INTEGER)");
    Lite("CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT COLLATE PDX)");
    // Passed with lite = false, as SQLite already has its tables. The two indexes below are made
    // for the engine alone: its plans are checked, while SQLite is asked only for rows.
    Both(
        "CREATE TABLE books (id INTEGER, title CHAR(20), price NUMERIC(10,2), pub DATE, "
        "qty SMALLINT, author INTEGER, PRIMARY KEY (id))",
        false);
    Both("CREATE TABLE authors (id INTEGER, name CHAR(20), PRIMARY KEY (id))", false);
    Both("CREATE INDEX bytitle ON books (title)", false);
    Both("CREATE INDEX byqty ON books (qty)", false);
    // The records go to SQLite as INSERT statements, and to the engine's
    // tables the same values in one batch each (a statement each would
    // take a batch each).
    const char* const names[] = {"Толстой", "Пушкин", "Ёсано", "Austen"};
    // Cells are kept as SQL literals, quotes included, so that one spelling serves both sides in
    // Load.
    std::vector<std::vector<std::string>> authors, books;
    for (int a = 1; a <= 4; ++a) {
      authors.push_back({std::to_string(a), std::string("'") + names[a - 1] + "'"});
    }
    // Each column takes its NULLs at a step of its own (11, 7, 9, 5, 6), so they fall on different
    // records. Record 1, for one, is 'apple', 37.15, '1963-02-11', qty 1, author 1. Expected
    // plans, messages and counts in the tests below rest on these formulas.
    for (int n = 1; n <= 60; ++n) {
      const std::string title =
          n % 11 == 0 ? "NULL" : std::string("'") + kTitles[(n * 7) % 13] + "'";
      // Always two decimals, the second a 5, to fit NUMERIC(10,2) without rounding.
      const std::string price =
          n % 7 == 0 ? "NULL" : std::to_string(n * 37 % 100) + "." + std::to_string(n % 10) + "5";
      // Where the date is not NULL, the month runs from 02 to 09 and the day from 10 to 19, so
      // every date is valid and has the full width that ordering as text needs.
      const std::string pub = n % 9 == 0 ? "NULL"
                                         : "'" + std::to_string(1950 + n * 13 % 60) + "-0" +
                                               std::to_string(1 + n % 9) + "-1" +
                                               std::to_string(n % 10) + "'";
      const std::string qty = n % 5 == 0 ? "NULL" : std::to_string(n % 4);
      // Author 0 (record 5, for one) matches no author, and NULL matches nothing either: an inner
      // join drops both, a left join keeps them with a NULL name.
      const std::string author = n % 6 == 0 ? "NULL" : std::to_string(n % 5);  // 0: nobody
      books.push_back({std::to_string(n), title, price, pub, qty, author});
    }
    Load("authors", authors);
    Load("books", books);
  }

  // Puts the same literals into both databases. The cells of a row must stand in the order of the
  // table's fields, as the field and its type are found by position.
  void Load(const std::string& table, const std::vector<std::vector<std::string>>& rows) {
    std::unique_ptr<Table> t = Table::Open(dir(), table, true);
    for (const auto& row : rows) {
      std::string values;
      Record rec;
      for (size_t k = 0; k < row.size(); ++k) {
        values += (k ? ", " : "") + row[k];
        const FieldDef& f = t->fields()[k];
        if (row[k] == "NULL") {
          rec.push_back(Value::Null());
        } else if (row[k][0] == '\'') {
          // Takes the outer quotes off: '1963-02-11' has 12 characters, of which the 10 inner ones
          // are parsed. Inner quotes are not undoubled, so the test data must not hold any.
          rec.push_back(ParseValue(f, text::A(row[k].substr(1, row[k].size() - 2))));
        } else {
          rec.push_back(ParseValue(f, row[k]));
        }
      }
      t->Append(rec);
      Lite("INSERT INTO " + table + " VALUES (" + values + ")");
    }
    // Closed before any statement runs, since RunSql is given the directory and opens the table
    // for itself.
    t->Close();
  }
  void TearDown() override { sqlite3_close(db_); }

  // sqlite3_exec runs every statement of the string, parted by semicolons; the key change spelled
  // in two steps depends on that. A failed ASSERT leaves only this helper, and the calling test
  // goes on.
  void Lite(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
  }
  // The engine's side of a definition or, with `lite` left true, of a statement that both
  // understand. The engine gets no output object, so this is not for queries.
  void Both(const std::string& sql, bool lite = true) {
    RunSql(dir(), sql, {}, nullptr);
    if (lite) Lite(sql);
  }

  // An error of the engine is not caught here: it passes through to the caller, which is what the
  // tests of mistakes wait for.
  Rows Ours(const std::string& sql, const SqlParams& params = {}) {
    Rows r;
    RunSql(dir(), sql, params, &r);
    return r;
  }

  // SQLite's rows, with each cell held by its kind: NULL, a whole number,
  // a real number (compared with a tolerance) or text.
  struct Cell {
    int type;
    // Holds whole numbers too, in SQLite's spelling; left empty for NULL and real numbers.
    std::string text;
    double real = 0;
  };
  std::vector<std::vector<Cell>> Theirs(const std::string& sql, const SqlParams& params = {}) {
    sqlite3_stmt* st = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    for (const auto& [name, value] : params) {
      // SQLite counts the colon as part of a parameter's name, while SqlParams leaves it out. The
      // value is bound as text, and the column's affinity turns '12' into a number when it is
      // compared with an INTEGER.
      const int at = sqlite3_bind_parameter_index(st, (":" + name).c_str());
      sqlite3_bind_text(st, at, value.c_str(), -1, SQLITE_TRANSIENT);
    }
    std::vector<std::vector<Cell>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<Cell> row;
      for (int k = 0; k < sqlite3_column_count(st); ++k) {
        // The type is asked for before the value: sqlite3_column_text may convert the cell, and
        // its type is not defined after that.
        Cell c{sqlite3_column_type(st, k), "", 0};
        if (c.type == SQLITE_FLOAT) c.real = sqlite3_column_double(st, k);
        if (c.type != SQLITE_NULL && c.type != SQLITE_FLOAT) {
          c.text = reinterpret_cast<const char*>(sqlite3_column_text(st, k));
        }
        row.push_back(c);
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
  }

  // Compares row by row in the order given, so a query without ORDER BY also tests the engine's
  // natural order. The number of rows is compared first, which keeps ours.rows[r] in range below.
  testing::AssertionResult Same(const std::string& ours_sql, const std::string& lite_sql,
                                const SqlParams& params = {}) {
    Rows ours = Ours(ours_sql, params);
    auto theirs = Theirs(lite_sql, params);
    if (ours.rows.size() != theirs.size()) {
      return testing::AssertionFailure()
             << ours.rows.size() << " rows, SQLite " << theirs.size() << "\n"
             << Show(ours);
    }
    for (size_t r = 0; r < theirs.size(); ++r) {
      for (size_t k = 0; k < theirs[r].size(); ++k) {
        const std::string& mine = ours.rows[r][k];
        const Cell& c = theirs[r][k];
        bool ok = true;
        if (c.type == SQLITE_NULL) {
          ok = mine == "NULL";
        } else if (c.type == SQLITE_FLOAT) {
          // "NULL" is ruled out first, since strtod would read it as 0 and match a real zero. The
          // tolerance is relative but never under 1e-9: for a sum of 5000 it is 5e-6. It allows
          // for sums of decimals held as doubles.
          ok = mine != "NULL" && std::fabs(std::strtod(mine.c_str(), nullptr) - c.real) <=
                                     1e-9 * std::max(1.0, std::fabs(c.real));
        } else {
          // Whole numbers and text must be spelled alike: 60 does not match 60.0.
          ok = mine == c.text;
        }
        if (!ok) {
          return testing::AssertionFailure()
                 << "row " << r + 1 << " column " << k + 1 << ": " << mine << ", SQLite "
                 << (c.type == SQLITE_NULL    ? "NULL"
                     : c.type == SQLITE_FLOAT ? std::to_string(c.real)
                                              : c.text)
                 << "\n"
                 << Show(ours);
        }
      }
    }
    return testing::AssertionSuccess();
  }

  static std::string Show(const Rows& r) {
    std::string s;
    for (const auto& row : r.rows) {
      for (const std::string& c : row) s += c + "|";
      s += "\n";
    }
    return s;
  }

  // Joins the first column of the EXPLAIN rows, one row a step, so that a whole plan can be
  // compared as one string, such as "SCAN books; SORT".
  std::string Plan(const std::string& sql, const SqlParams& params = {}) {
    Rows r = Ours("EXPLAIN " + sql, params);
    std::string s;
    for (const auto& row : r.rows) s += (s.empty() ? "" : "; ") + row[0];
    return s;
  }

  const std::string& dir() const { return tmp_.path(); }
  test::TempDir tmp_;
  sqlite3* db_ = nullptr;
};

struct QueryCase {
  const char* sql;
  const char* plan;
  // Null means that both sides run the same text.
  const char* lite = nullptr;  // SQLite's spelling, when it differs
};

TEST_F(SqlQueryTest, QueriesGiveSqlitesRowsByTheNamedPlan) {
  // Some cases turn on rules of SQL that are easily lost: NOT IN with a NULL in its list is never
  // true, so no row comes back; aggregates over no rows still give one row, with a count of 0 and
  // NULL for the sum; and an index search ordered by id still needs a SORT, as it yields the rows
  // in the index's order.
  const QueryCase cases[] = {
      {"SELECT * FROM books ORDER BY id", "SCAN books; SORT"},
      {"SELECT * FROM books", "SCAN books"},
      {"SELECT id, title FROM books WHERE id = 7", "SEARCH books USING PRIMARY KEY (id=?)"},
      {"SELECT id, title FROM books WHERE 7 = id AND title IS NOT NULL",
       "SEARCH books USING PRIMARY KEY (id=?)"},
      {"SELECT id FROM books WHERE id BETWEEN 10 AND 20",
       "SEARCH books USING PRIMARY KEY (id>? AND id<?)"},
      {"SELECT id FROM books WHERE id > 50", "SEARCH books USING PRIMARY KEY (id>?)"},
      {"SELECT id FROM books WHERE id >= 58 OR id < 3 ORDER BY id", "SCAN books; SORT"},
      {"SELECT id, title FROM books WHERE title = 'Ёлка' ORDER BY id",
       "SEARCH books USING INDEX bytitle (title=?); SORT"},
      {"SELECT title, id FROM books WHERE title >= 'Е' AND title < 'Ж' ORDER BY title, id",
       "SEARCH books USING INDEX bytitle (title>? AND title<?); SORT"},
      {"SELECT DISTINCT title FROM books ORDER BY title", "SCAN books; SORT"},
      {"SELECT DISTINCT title FROM books ORDER BY title DESC", "SCAN books; SORT"},
      {"SELECT id FROM books WHERE qty = 2 ORDER BY id",
       "SEARCH books USING INDEX byqty (qty=?); SORT"},
      {"SELECT id, price FROM books WHERE price IS NULL ORDER BY id", "SCAN books; SORT"},
      {"SELECT id FROM books WHERE NOT (qty > 2) ORDER BY id", "SCAN books; SORT"},
      {"SELECT id FROM books WHERE qty IN (1, 3, NULL) ORDER BY id", "SCAN books; SORT"},
      {"SELECT id FROM books WHERE qty NOT IN (1, NULL)", "SCAN books"},
      {"SELECT id FROM books WHERE qty NOT IN (1, 2) ORDER BY id", "SCAN books; SORT"},
      {"SELECT id, pub FROM books WHERE pub BETWEEN '1980-01-01' AND '1999-12-31' "
       "ORDER BY pub DESC, id",
       "SCAN books; SORT"},
      {"SELECT id, title FROM books WHERE title LIKE 'Е%' ORDER BY id", "SCAN books; SORT"},
      {"SELECT id, title FROM books WHERE title NOT LIKE '_л%' ORDER BY id", "SCAN books; SORT"},
      {"SELECT id, price * qty AS total, qty + 1, -qty, id / 4, id % 4 FROM books "
       "WHERE qty IS NOT NULL ORDER BY total DESC, id LIMIT 5 OFFSET 2",
       "SCAN books; SORT"},
      {"SELECT id FROM books WHERE price > 50.5 AND (qty = 1 OR qty IS NULL) ORDER BY 1",
       "SCAN books; SORT"},
      {"SELECT id, title || '!' FROM books WHERE id <= 12",
       "SEARCH books USING PRIMARY KEY (id<?)"},
      {"SELECT id FROM books LIMIT 3 OFFSET 58", "SCAN books"},
      {"SELECT COUNT(*), COUNT(price), COUNT(DISTINCT qty), SUM(qty), MIN(title), MAX(pub), "
       "AVG(qty), SUM(price) FROM books",
       "SCAN books; GROUP"},
      {"SELECT COUNT(*), SUM(qty), MAX(title) FROM books WHERE id < 0",
       "SEARCH books USING PRIMARY KEY (id<?); GROUP"},
      {"SELECT qty, COUNT(*), SUM(price), MIN(pub) FROM books GROUP BY qty", "SCAN books; GROUP"},
      {"SELECT qty, COUNT(*) AS n FROM books GROUP BY qty HAVING COUNT(*) > 11 "
       "ORDER BY n DESC, qty DESC",
       "SCAN books; GROUP; SORT"},
      {"SELECT title, COUNT(*) AS n FROM books GROUP BY title ORDER BY n DESC, title",
       "SCAN books; GROUP; SORT"},
      {"SELECT b.id, a.name FROM books b JOIN authors a ON b.author = a.id WHERE b.id < 20 "
       "ORDER BY b.id",
       "SEARCH books USING PRIMARY KEY (id<?); SCAN authors (HASH ON id); SORT"},
      {"SELECT b.id, a.name, b.title FROM books AS b LEFT JOIN authors AS a ON a.id = b.author "
       "ORDER BY a.name, b.id",
       "SCAN books; SCAN authors (HASH ON id); SORT"},
      {"SELECT a.name, COUNT(b.id), SUM(b.qty) FROM authors a LEFT JOIN books b "
       "ON a.id = b.author GROUP BY a.name ORDER BY a.name",
       "SCAN authors; SCAN books (HASH ON author); GROUP; SORT"},
      {"SELECT b.* FROM books b INNER JOIN authors a ON b.author = a.id AND a.name = 'Ёсано' "
       "ORDER BY b.id",
       "SCAN books; SCAN authors (HASH ON id); SORT"},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_TRUE(Same(c.sql, c.lite ? c.lite : c.sql));
    // Checked apart from the rows, because a query that falls back to a scan would still give the
    // right ones.
    EXPECT_EQ(Plan(c.sql), c.plan);
  }
}

// Parameters: values bound by name, never part of the statement's text; a
// text meets the type of what it is compared with.
TEST_F(SqlQueryTest, ParametersTakeTheTypeTheyMeet) {
  struct Case {
    const char* sql;
    SqlParams params;
    const char* plan;
  };
  // The title with a quote and OR in it is plain data to both sides: no book is called that, so
  // the result is empty. Were it read as SQL, all the books would come back.
  const Case cases[] = {
      {"SELECT id, title FROM books WHERE id = :id",
       {{"id", "12"}},
       "SEARCH books USING PRIMARY KEY (id=?)"},
      {"SELECT id FROM books WHERE title = :t ORDER BY id",
       {{"t", "Ель"}},
       "SEARCH books USING INDEX bytitle (title=?); SORT"},
      {"SELECT id FROM books WHERE title = :t",
       {{"t", "x' OR 1=1 --"}},
       "SEARCH books USING INDEX bytitle (title=?)"},
      {"SELECT id FROM books WHERE pub > :d AND qty = :q ORDER BY id",
       {{"d", "1990-06-01"}, {"q", "3"}},
       "SEARCH books USING INDEX byqty (qty=?); SORT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_TRUE(Same(c.sql, c.sql, c.params));
    EXPECT_EQ(Plan(c.sql, c.params), c.plan);
  }
  // Checked without SQLite, which takes a parameter with no value as NULL and raises nothing.
  EXPECT_TRUE(test::RaisesExactly([&] { Ours("SELECT id FROM books WHERE id = :nope"); },
                                  ErrorKind::kInvalid, "no value for parameter :nope"));
}

TEST_F(SqlQueryTest, MistakesAreNamed) {
  struct Case {
    const char* sql;
    ErrorKind kind;
    const char* message;
  };
  // Several of these are stricter than SQLite: comparing pub with 'soon', for one, is an error
  // here, where SQLite would compare the two as text.
  const Case cases[] = {
      {"SELECT nope FROM books", ErrorKind::kInvalid, "no such column: nope"},
      {"SELECT id FROM nope", ErrorKind::kNotFound, "no such table \"nope\""},
      {"SELECT id FROM books b JOIN authors a ON b.author = a.id", ErrorKind::kInvalid,
       "ambiguous column name: id"},
      {"SELECT x.id FROM books", ErrorKind::kInvalid, "no such table: x"},
      {"SELECT id FROM books WHERE COUNT(*) > 1", ErrorKind::kInvalid,
       "misuse of aggregate function COUNT()"},
      {"SELECT id FROM books WHERE pub = 'soon'", ErrorKind::kInvalid,
       "cannot compare 'soon' with a DATE value"},
      {"SELECT id FROM books LIMIT 'x'", ErrorKind::kInvalid, "not a number: 'x'"},
      {"SELECT id FROM books HAVING id > 1", ErrorKind::kInvalid,
       "HAVING without GROUP BY or an aggregate"},
      {"SELECT id FROM books ORDER BY 3", ErrorKind::kInvalid,
       "term 3 is not a column of the select list"},
      {"UPDATE books SET nope = 1", ErrorKind::kInvalid, "no such column: nope"},
      {"UPDATE books SET qty = 1, qty = 2", ErrorKind::kInvalid, "column \"qty\" is set twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_TRUE(test::RaisesExactly([&] { Ours(c.sql); }, c.kind, c.message));
  }
}

// The rows of both tables, to compare before and after.
std::string Dump(const std::string& dir, Env* env = Env::Default()) {
  // Reads the books table only, with no ORDER BY, so two dumps differ when the order of the
  // records changes as well as when a value does.
  Rows r;
  RunSql(dir, "SELECT * FROM books", {}, &r, env);
  std::string s;
  for (const auto& row : r.rows) {
    for (const std::string& c : row) s += c + "|";
    s += "\n";
  }
  return s;
}

// UPDATE and DELETE against SQLite doing the same: the count, then every row.
TEST_F(SqlQueryTest, ChangesMatchSqlitesAndAreCounted) {
  struct Case {
    const char* sql;
    const char* lite;  // SQLite's spelling, when it differs
  };
  // The cases run in turn on the same tables and build on one another, so their order matters. The
  // move by -100 takes ids 20 to 30 to -80 to -70, and those are the records that the later DELETE
  // of ids below 0 finds. Each case must change at least one row.
  const Case cases[] = {
      {"UPDATE books SET qty = qty + 1 WHERE qty IS NOT NULL AND id > 30", nullptr},
      {"UPDATE books SET title = 'Ёж', price = NULL WHERE id = 3", nullptr},
      {"UPDATE books SET price = price * 2 WHERE title >= 'Е' AND title < 'Ж'", nullptr},
      {"UPDATE books SET pub = '2001-02-03' WHERE pub IS NULL", nullptr},
      // Each key moves onto the next one's: SQLite checks each row as it
      // goes, so it takes two steps.
      {"UPDATE books SET id = id + 1", "UPDATE books SET id = -id - 1; UPDATE books SET id = -id"},
      {"UPDATE books SET id = id - 100 WHERE id BETWEEN 20 AND 30", nullptr},
      {"DELETE FROM books WHERE title LIKE 'Е%'", nullptr},
      {"DELETE FROM books WHERE qty = 2", nullptr},
      {"DELETE FROM books WHERE id < 0", nullptr},
      {"DELETE FROM books", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    SqlOutcome r = RunSql(dir(), c.sql, {}, nullptr);
    // The running total is used because sqlite3_changes reports only the last statement, and one
    // case is two statements for SQLite.
    const int before = sqlite3_total_changes(db_);
    Lite(c.lite ? c.lite : c.sql);
    // The two-step spelling touches each row twice: 60 rows count as 120 changes and are halved to
    // match the engine's 60.
    const int changed = (sqlite3_total_changes(db_) - before) / (c.lite ? 2 : 1);
    EXPECT_TRUE(r.counts);
    EXPECT_GT(r.changed, 0u);
    EXPECT_EQ(r.changed, static_cast<uint64_t>(changed));
    EXPECT_TRUE(Same("SELECT * FROM books ORDER BY id", "SELECT * FROM books ORDER BY id"));
    // This query goes through the index byqty, so it shows whether the index was changed along
    // with the records; the one above reads the records themselves.
    EXPECT_TRUE(Same("SELECT id FROM books WHERE qty = 3 ORDER BY id",
                     "SELECT id FROM books WHERE qty = 3 ORDER BY id"));
    EXPECT_TRUE(CheckTable(dir(), "books").empty());
  }
}

// A table without a key: its records are changed and removed in place,
// across many blocks, and keep their order (SQLite's rowid order).
TEST_F(SqlQueryTest, ChangesWithoutAKeyKeepTheOrder) {
  Both("CREATE TABLE log (n INTEGER, what CHAR(30))", false);
  Lite("CREATE TABLE log (n INTEGER, what TEXT COLLATE PDX)");
  std::vector<std::vector<std::string>> rows;
  // n % 97 repeats, so no column identifies a record and only its place tells equal ones apart.
  for (int n = 1; n <= 3000; ++n) {
    rows.push_back(
        {std::to_string(n % 97), n % 13 == 0 ? "NULL" : "'строка " + std::to_string(n) + "'"});
  }
  Load("log", rows);
  // Each statement works on what the one before left. Record 149 starts with n = 52, passes the
  // first DELETE, becomes 1052 with ' ещё' added, and ends as -1052. Record 52 also has n = 52 but
  // a NULL text; NULL || ' ещё' stays NULL, so the second DELETE removes it.
  const char* const statements[] = {
      "DELETE FROM log WHERE n % 3 = 0",
      "UPDATE log SET what = what || ' ещё', n = n + 1000 WHERE n > 50",
      "DELETE FROM log WHERE what IS NULL OR n < 10",
      "UPDATE log SET n = -n",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    SqlOutcome r = RunSql(dir(), sql, {}, nullptr);
    Lite(sql);
    EXPECT_GT(r.changed, 0u);
    EXPECT_EQ(r.changed, static_cast<uint64_t>(sqlite3_changes(db_)));
    // No ORDER BY, on purpose: the order of the records is part of what is compared.
    EXPECT_TRUE(Same("SELECT * FROM log", "SELECT * FROM log"));
    EXPECT_TRUE(CheckTable(dir(), "log").empty());
  }
}

// A record that cannot take its new values, or whose new key is taken,
// changes nothing, and the message names it.
TEST_F(SqlQueryTest, ARefusedChangeChangesNothing) {
  struct Case {
    const char* sql;
    ErrorKind kind;
    const char* message;
  };
  // The record named is the first that fails. Record 11 has qty 11 % 4 = 3, and 3 * 20000 = 60000
  // is too big for a Short. With 61 - id, records 30 and 31 only swap keys, which is allowed as
  // both keys are given up in the same statement; 32 would become 29, whose record is not being
  // changed.
  const Case cases[] = {
      {"UPDATE books SET qty = qty * 20000 WHERE id > 10", ErrorKind::kInvalid,
       "record id = 11: 60000 does not fit column \"qty\" (Short); nothing was changed"},
      {"UPDATE books SET qty = 1.5 WHERE id = 2", ErrorKind::kInvalid,
       "record id = 2: 1.5 does not fit column \"qty\" (Short); nothing was changed"},
      {"UPDATE books SET title = 'слишком длинное название книги' WHERE id = 4",
       ErrorKind::kInvalid,
       "record id = 4: 'слишком длинное название книги' does not fit column \"title\" "
       "(Alpha); nothing was changed"},
      {"UPDATE books SET pub = 'never' WHERE id = 5", ErrorKind::kInvalid,
       "record id = 5: 'never' does not fit column \"pub\" (Date); nothing was changed"},
      {"UPDATE books SET id = 40 WHERE id > 37", ErrorKind::kKeyViolation,
       "record id = 38: its new key is taken; nothing was changed"},
      {"UPDATE books SET id = 61 - id WHERE id >= 30", ErrorKind::kKeyViolation,
       "record id = 32: its new key is taken; nothing was changed"},
  };
  // Taken once for all the cases: as each is refused, the table must still match it after the last
  // one.
  const std::string before = Dump(dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // The message may quote a Cyrillic value, which the engine gives in its own code page, so the
    // expected text is converted too.
    EXPECT_TRUE(test::RaisesExactly([&] { RunSql(dir(), c.sql, {}, nullptr); }, c.kind,
                                    text::A(c.message)));
    EXPECT_EQ(Dump(dir()), before);
    EXPECT_TRUE(CheckTable(dir(), "books").empty());
  }
}

// A fault of the files anywhere in an UPDATE or a DELETE leaves the table
// as it was before the statement or as the statement made it, never between.
TEST_F(SqlQueryTest, AChangeIsAllOrNothingUnderAFault) {
  const char* const statements[] = {"UPDATE books SET qty = 3, title = 'Ёж' WHERE id > 20",
                                    "UPDATE books SET id = id + 1000 WHERE qty = 1",
                                    "DELETE FROM books WHERE id BETWEEN 5 AND 50"};
  const std::filesystem::path t = tmp_.File("t");
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    // Rebuilds the working copy from the fixture's tables, which this test never changes. It does
    // not go through the FaultEnv, so faults strike the statement and not the copying.
    auto make = [&] {
      std::filesystem::remove_all(t);
      std::filesystem::create_directory(t);
      for (const auto& e : std::filesystem::directory_iterator(dir())) {
        // The copy lives inside the directory being listed, so the check for regular files also
        // keeps it from being copied into itself.
        if (e.is_regular_file()) std::filesystem::copy_file(e.path(), t / e.path().filename());
      }
    };
    // A run without faults comes first, to learn the only two states that the table may be found
    // in later.
    make();
    const std::string before = Dump(t);
    RunSql(t, sql, {}, nullptr);
    const std::string after = Dump(t);
    // If the statement changed nothing, the two states would be one and the check below would
    // prove little.
    ASSERT_NE(before, after);
    int faults = 0;
    test::ForEachFault(
        true,
        [&](test::FaultEnv* env) {
          make();
          RunSql(t, sql, {}, nullptr, env);
        },
        [&](const std::string&) {
          ++faults;
          // Read through the default Env, so this is what the files hold after the fault, with no
          // further faults in the way.
          const std::string now = Dump(t);
          ASSERT_TRUE(now == before || now == after) << now;
          ASSERT_TRUE(CheckTable(t, "books").empty());
          Rows r;
          RunSql(t, "SELECT id FROM books WHERE qty = 3 ORDER BY id", {}, &r);
          Rows scan;
          // Adding 0 makes the condition one on an expression, not on the indexed column, so the
          // answer comes from the records. It must equal the one found through byqty, or the index
          // and the records have parted.
          RunSql(t, "SELECT id FROM books WHERE qty + 0 = 3 ORDER BY id", {}, &scan);
          ASSERT_EQ(r.rows, scan.rows);
        });
    // Without this the test would pass even if no fault had ever been raised.
    EXPECT_GT(faults, 0);
  }
}

}  // namespace
}  // namespace pdx
