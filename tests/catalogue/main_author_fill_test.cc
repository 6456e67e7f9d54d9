// The main-author fill over real tables: what it writes into the books and
// links, what the window shows while it runs, and how an error ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/main_author_fill.h"
#include "platform/db/database_error.h"
#include "platform/engine/alteration_record.h"
#include "platform/text/cp1251.h"
#include "tests/catalogue/fill_fixture.h"

namespace catalogue::test {
namespace {

using text::A;

// Authors' IDs start at 2; no author has 1 or 99.
constexpr int kTolstoy = 2, kChekhov = 3, kBunin = 4, kGogol = 5, kPushkin = 6;
constexpr int kMamin = 7, kNemirovich = 8, kSaltykov = 9, kKrylov = 10;
constexpr int kNoAuthorBelow = 1, kNoAuthorAbove = 99;

std::vector<Author> Authors() {
  return {{kTolstoy, A("Толстой Л.Н.")},
          {kChekhov, A("Чехов А.П.")},
          {kBunin, A("Бунин И.А.")},
          {kGogol, A("Гоголь Н.В.")},
          {kPushkin, A("Пушкин А.С.")},
          {kMamin, A("Мамин-Сибиряк Дмитрий Наркис")},      // 28 characters
          {kNemirovich, A("Немирович-Данченко Владимир")},  // 27 characters
          {kSaltykov, A("Салтыков-Щедрин М.Е.")},           // 20 characters
          {kKrylov, A("Крылов И.А.")}};
}

std::string FinalText() {
  return A("Вроде бы все. Нобходимо проверить книги содержащие от 1 до 3 авторов.");
}

struct LinkCase {
  int author;
  std::string kind;
  bool main_before;
  bool main_after;
};

struct BookCase {
  const char* name;
  std::string main_author_before;
  std::vector<LinkCase> links;  // in key order (by author within the book)
  std::string main_author_after;
};

// One book per case, all in one catalogue, so that a book's links are
// never confused with its neighbours'.
const std::vector<BookCase>& BookCases() {
  static const std::vector<BookCase> cases = {
      {"AFilledBookAndItsLinksAreLeftAlone",
       A("Чехов"),
       {{kTolstoy, "1", false, false}, {kChekhov, "1", false, false}},
       A("Чехов")},
      {"AnEarlierCollectionMarkIsLeftAlone",
       A("Сборник"),
       {{kTolstoy, "1", false, false}},
       A("Сборник")},
      {"NoLinksWritesEmpty", "", {}, ""},
      {"OnlyLinksOfOtherKindsWriteEmpty",
       "",
       {{kTolstoy, "2", false, false}, {kChekhov, "3", true, true}, {kBunin, "", false, false}},
       ""},
      {"OneLink", "", {{kGogol, "1", false, true}}, A("Гоголь Н.В.")},
      {"TwoLinksJoinedWithoutBlanks",
       "",
       {{kTolstoy, "1", false, true}, {kPushkin, "1", false, true}},
       A("Толстой Л.Н.,Пушкин А.С.")},
      {"ThreeLinksAllMarked",
       "",
       {{kChekhov, "1", false, true}, {kBunin, "1", true, true}, {kGogol, "1", false, true}},
       A("Чехов А.П.,Бунин И.А.,Гоголь Н.В.")},
      {"LinksOfOtherKindsAreNeitherCountedNorMarkedNorNamed",
       "",
       {{kTolstoy, "1", false, true},
        {kChekhov, "2", false, false},
        {kBunin, "1", false, true},
        {kGogol, "3", false, false},
        {kPushkin, "1", false, true},
        {kMamin, "a", false, false}},
       A("Толстой Л.Н.,Бунин И.А.,Пушкин А.С.")},
      {"FourLinksMakeACollectionAndKeepTheirMarks",
       "",
       {{kTolstoy, "1", true, true},
        {kChekhov, "1", false, false},
        {kBunin, "1", false, false},
        {kGogol, "1", false, false}},
       A("Сборник")},
      {"FiveLinksMakeACollection",
       "",
       {{kTolstoy, "1", false, false},
        {kChekhov, "1", false, false},
        {kBunin, "1", false, false},
        {kGogol, "1", false, false},
        {kPushkin, "1", false, false}},
       A("Сборник")},
      {"AMissingAuthorFirstLeavesItsSeparator",
       "",
       {{kNoAuthorBelow, "1", false, true}, {kBunin, "1", false, true}},
       A(",Бунин И.А.")},
      {"OneMissingAuthorWritesEmpty", "", {{kNoAuthorAbove, "1", false, true}}, ""},
      {"CutAfterFiftyInTheMiddleOfAName",
       "",
       {{kMamin, "1", false, true}, {kNemirovich, "1", false, true}},
       A("Мамин-Сибиряк Дмитрий Наркис,Немирович-Данченко Вл")},
      {"CutAfterFiftyOnASeparator",
       "",
       {{kMamin, "1", false, true}, {kSaltykov, "1", false, true}, {kKrylov, "1", false, true}},
       A("Мамин-Сибиряк Дмитрий Наркис,Салтыков-Щедрин М.Е.,")},
  };
  return cases;
}

TEST_F(FillTest, EachBookIsFilledFromItsLinksOfKindOne) {
  const auto& cases = BookCases();
  std::vector<Book> books;
  std::vector<Link> links;
  for (size_t k = 0; k < cases.size(); ++k) {
    const int book = static_cast<int>(k) + 1;
    books.push_back({A("Книга ") + cases[k].name, cases[k].main_author_before});
    for (const LinkCase& l : cases[k].links)
      links.push_back({book, l.author, l.kind, l.main_before});
  }
  // A link of kind "1" whose book is not in the books table.
  const int kNoBook = static_cast<int>(cases.size()) + 10;
  links.push_back({kNoBook, kTolstoy, "1", false});
  // "MainAuthor" wider than the 50 characters the fill writes, so that the
  // fill's own cut shows rather than the field's.
  Layout wide;
  wide.books =
      "CREATE TABLE \"books.DB\" (ID AUTOINC, Title CHAR(100), MainAuthor CHAR(60), "
      "PRIMARY KEY (ID))";
  MakeCatalogue(books, links, Authors(), wide);

  Run();

  const std::vector<std::string> main_authors = MainAuthors();
  const std::vector<Link> after = Links();
  ASSERT_EQ(main_authors.size(), cases.size());
  ASSERT_EQ(after.size(), links.size());
  size_t next_link = 0;  // the links come back in key order: by book, then author
  for (size_t k = 0; k < cases.size(); ++k) {
    const BookCase& c = cases[k];
    SCOPED_TRACE(c.name);
    EXPECT_LE(c.main_author_after.size(), 50u);
    EXPECT_EQ(main_authors[k], c.main_author_after);
    for (const LinkCase& l : c.links) {
      const Link& got = after[next_link++];
      ASSERT_EQ(got.book, static_cast<int>(k) + 1);
      ASSERT_EQ(got.author, l.author);
      EXPECT_EQ(got.main, l.main_after) << "link to author " << l.author << " kind " << l.kind;
    }
  }
  EXPECT_EQ(after.back().book, kNoBook);
  EXPECT_FALSE(after.back().main);
}

TEST_F(FillTest, ShowsEachTitleAndCountsTheBooksThenClosesAndShowsTheFinalMessage) {
  MakeCatalogue({{A("Война и мир"), A("Толстой Л.Н.")}, {A("Ревизор"), ""}, {A("Словарь"), ""}},
                {{2, kGogol, "1", false}}, Authors());

  Run();

  const std::vector<std::string> expected = {
      "max 3",      "status " + A("Война и мир"), "process",
      "position 1", "status " + A("Ревизор"),     "process",
      "position 2", "status " + A("Словарь"),     "process",
      "position 3", "message " + FinalText(),     "position 0",
  };
  EXPECT_EQ(view_.log, expected);
  EXPECT_FALSE(view_.tables_open_at_message);
  EXPECT_FALSE(tables_.tblBooks->Active());
  EXPECT_FALSE(tables_.tblCrBooks->Active());
  EXPECT_FALSE(tables_.tblAuthors->Active());
}

TEST_F(FillTest, AnEmptyCatalogueStillEndsWithTheFinalMessage) {
  MakeCatalogue({}, {}, Authors());
  view_.status = "before";

  Run();

  const std::vector<std::string> expected = {"max 0", "message " + FinalText(), "position 0"};
  EXPECT_EQ(view_.log, expected);
  EXPECT_EQ(view_.status, "before");
  EXPECT_FALSE(tables_.tblBooks->Active());
}

TEST_F(FillTest, ASecondRunPassesOverFilledBooks) {
  MakeCatalogue({{A("Один автор"), ""}, {A("Без авторов"), ""}}, {{1, kChekhov, "1", false}},
                Authors());
  Run();
  ASSERT_EQ(MainAuthors(), (std::vector<std::string>{A("Чехов А.П."), ""}));
  // Unmark the filled book's link and add a book: only the new book and the
  // one still empty are treated.
  {
    auto t = pdx::Table::Open(dir(), "CR_AUTHORS.DB", true);
    pdx::RecordId id = t->First();
    pdx::Record r = t->Read(id);
    r[3] = pdx::Value::Bool(false);
    t->Update(id, r);
    t->Append({pdx::Value::Int(3), pdx::Value::Int(kBunin), pdx::Value::Str("1"),
               pdx::Value::Bool(false)});
    t->Close();
    auto books = pdx::Table::Open(dir(), "books.DB", true);
    books->Append({pdx::Value::Null(), pdx::Value::Str(A("Новая")), pdx::Value::Null()});
    books->Close();
  }
  view_.log.clear();

  Run();

  EXPECT_EQ(MainAuthors(), (std::vector<std::string>{A("Чехов А.П."), "", A("Бунин И.А.")}));
  const std::vector<Link> links = Links();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_FALSE(links[0].main) << "a filled book's link was marked again";
  EXPECT_TRUE(links[1].main);
  EXPECT_EQ(view_.log.front(), "max 3");
  EXPECT_EQ(view_.log.back(), "position 0");
}

TEST_F(FillTest, ANarrowMainAuthorFieldTakesTheValueCutToItsWidth) {
  Layout narrow;
  narrow.books =
      "CREATE TABLE \"books.DB\" (ID AUTOINC, Title CHAR(100), MainAuthor CHAR(9), "
      "PRIMARY KEY (ID))";
  MakeCatalogue({{A("Пьесы"), ""}}, {{1, kChekhov, "1", false}, {1, kGogol, "1", false}}, Authors(),
                narrow);

  Run();

  EXPECT_EQ(MainAuthors(), (std::vector<std::string>{A("Чехов А.П")}));
}

// ---- Errors ----

struct BrokenCatalogue {
  const char* name;
  void (*fix)(Layout&);
  std::string message;
  std::vector<std::string> log;  // what the view saw before the error
  // Whether the tables are open after it: an error in the walk leaves them
  // open; a table that cannot be opened leaves none of them open.
  bool links_open;
};

const std::vector<BrokenCatalogue>& BrokenCatalogues() {
  static const std::vector<BrokenCatalogue> cases = {
      {"BookIndexMissing",
       [](Layout& l) { l.book_index = false; },
       "Index 'BOOK' not found",
       {},
       false},
      {"LinksLackMain",
       [](Layout& l) {
         l.links =
             "CREATE TABLE \"CR_AUTHORS.DB\" (ID INTEGER, AuthorID INTEGER, \"Type\" CHAR(1), "
             "PRIMARY KEY (ID, AuthorID, \"Type\"))";
       },
       "Field 'Main' not found",
       {},
       false},
      {"LinkTypeIsANumber",
       [](Layout& l) {
         l.links =
             "CREATE TABLE \"CR_AUTHORS.DB\" (ID INTEGER, AuthorID INTEGER, \"Type\" INTEGER, "
             "Main BOOLEAN, PRIMARY KEY (ID, AuthorID, \"Type\"))";
       },
       "Type mismatch for field 'Type', expecting: String actual: Integer",
       {},
       false},
      {"AuthorsLackFullName",
       [](Layout& l) {
         l.authors =
             "CREATE TABLE \"authors.DB\" (ID AUTOINC, Image BLOB(0,5), ShortName CHAR(40), "
             "BirthDay CHAR(10), DeadDay CHAR(10), PRIMARY KEY (ID))";
       },
       "Field 'FullName' not found",
       {},
       false},
      {"BooksLackTitle",
       [](Layout& l) {
         l.books = "CREATE TABLE \"books.DB\" (ID AUTOINC, MainAuthor CHAR(50), PRIMARY KEY (ID))";
       },
       "Field 'Title' not found",
       {"max 1"},
       true},
      {"BooksLackMainAuthor",
       [](Layout& l) {
         l.books = "CREATE TABLE \"books.DB\" (ID AUTOINC, Title CHAR(100), PRIMARY KEY (ID))";
       },
       "Field 'MainAuthor' not found",
       {"max 1", "status " + A("Ревизор"), "process"},
       true},
  };
  return cases;
}

void PrintTo(const BrokenCatalogue& c, std::ostream* os) {
  *os << c.name;
}

class BrokenCatalogueTest : public FillTest, public testing::WithParamInterface<BrokenCatalogue> {};

INSTANTIATE_TEST_SUITE_P(Catalogues, BrokenCatalogueTest, testing::ValuesIn(BrokenCatalogues()),
                         [](const testing::TestParamInfo<BrokenCatalogue>& p) {
                           return std::string(p.param.name);
                         });

TEST_P(BrokenCatalogueTest, TheErrorReachesTheCallerAndTheTablesStayAsTheyWere) {
  const BrokenCatalogue& c = GetParam();
  Layout layout;
  c.fix(layout);
  MakeCatalogue({{A("Ревизор"), ""}}, {{1, kGogol, "1", false}}, Authors(), layout);

  try {
    Run();
    FAIL() << "the fill ran over a broken catalogue";
  } catch (const db::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }

  EXPECT_EQ(view_.log, c.log);
  EXPECT_EQ(tables_.tblBooks->Active(), c.links_open);
  EXPECT_EQ(tables_.tblCrBooks->Active(), c.links_open);
  EXPECT_EQ(tables_.tblAuthors->Active(), c.links_open);
}

TEST_F(FillTest, AMissingAliasIsReportedByName) {
  MakeCatalogue({{A("Ревизор"), ""}}, {}, Authors());
  std::ofstream(config(), std::ios::trunc) << "[OtherDB]\nTYPE=STANDARD\nPATH=" << dir() << "\n";

  try {
    Run();
    FAIL() << "the fill ran without its alias";
  } catch (const db::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()),
              "alias BooksDB: not defined in " + config() +
                  "; to define it, run \"pdx alias add BooksDB DIR\", or write there the lines "
                  "\"[BooksDB]\", \"TYPE=STANDARD\" and \"PATH=DIR\" (DIR: the catalogue's "
                  "directory)");
  }
  EXPECT_TRUE(view_.log.empty());
}

// A table whose alteration a structure check left unfinished would go back
// to its old content at the next check, taking the fill's work with it: the
// fill refuses to start, saying what to do, and changes nothing.
TEST_F(FillTest, ATableUnderAnUnfinishedAlterationStopsTheFillBeforeItStarts) {
  MakeCatalogue({{A("Ревизор"), ""}}, {{1, kTolstoy, "1", false}}, Authors());
  pdx::WriteAlterationRecord(pdx::Env::Default(), dir(),
                             {"BOOKS.DB",
                              "values carried back from the copies",
                              "run the structure check again",
                              {{"BOOKS.DB", "TmpBase0.DB"}}});
  try {
    Run();
    FAIL() << "the fill ran on a table under alteration";
  } catch (const db::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()),
              "BOOKS.DB: unfinished alteration (cut short at: values carried back from the "
              "copies); the table before it is kept in TmpBase0.DB; run the structure check "
              "again");
  }
  EXPECT_TRUE(view_.log.empty());
  // The tables are read once the record is gone (no open reads them before).
  pdx::RemoveAlterationRecord(pdx::Env::Default(), dir());
  EXPECT_EQ(MainAuthors(), std::vector<std::string>{""});
  EXPECT_FALSE(Links()[0].main);
}

// The catalogue of the runs that a failing disk stops on the third book:
// four books, the second without links, the third with two authors.
class FourBooksTest : public FillTest {
 protected:
  void MakeFourBooks() {
    MakeCatalogue({{A("Первая"), ""}, {A("Вторая"), ""}, {A("Третья"), ""}, {A("Четвёртая"), ""}},
                  {{1, kTolstoy, "1", false},
                   {3, kChekhov, "1", false},
                   {3, kBunin, "1", false},
                   {4, kGogol, "1", false}},
                  Authors());
  }
};

// A disk that fails while the third book is posted (each post written
// through): the error reaches the caller unchanged, what was posted before
// stays, and a later run goes on from the book where the first one stopped.
TEST_F(FourBooksTest, AWriteFailureMidRunKeepsWhatWasPostedAndALaterRunGoesOn) {
  MakeFourBooks();
  FailAWriteAt(A("Третья"), std::chrono::milliseconds(0));
  RunUntilTheWriteFails();

  // The failed batch is still pending: other programs are kept out, and the
  // disk holds what was written before it (as the next run would find it,
  // were this program to die now).
  EXPECT_THROW(MainAuthors(), pdx::EngineError);
  const std::string disk = CopyOfTheDisk();
  EXPECT_EQ(MainAuthors(disk), (std::vector<std::string>{A("Толстой Л.Н."), "", "", ""}));
  std::vector<bool> marks;
  for (const Link& l : Links(disk)) marks.push_back(l.main);
  EXPECT_EQ(marks, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(view_.log.back(), "process");
  EXPECT_EQ(view_.position, 2);
  EXPECT_TRUE(tables_.tblBooks->Active());
  EXPECT_TRUE(tables_.tblCrBooks->Active());
  EXPECT_TRUE(tables_.tblAuthors->Active());
  EXPECT_EQ(tables_.tblBooks->State(), db::dsEdit);

  // The disk is back: the next run finds the tables open and the third book
  // still in edit mode, and goes on from there.
  faults_.Disarm();
  view_.on_process = nullptr;
  view_.log.clear();
  Run();

  const std::vector<std::string> expected = {
      "max 4",      "status " + A("Третья"),    "process",
      "position 3", "status " + A("Четвёртая"), "process",
      "position 4", "message " + FinalText(),   "position 0",
  };
  EXPECT_EQ(view_.log, expected);
  EXPECT_EQ(MainAuthors(),
            (std::vector<std::string>{A("Толстой Л.Н."), "", A("Чехов А.П.,Бунин И.А."),
                                      A("Гоголь Н.В.")}));
  marks.clear();
  for (const Link& l : Links()) marks.push_back(l.main);
  EXPECT_EQ(marks, (std::vector<bool>{true, true, true, true}));
}

// With posts held back (the default), a disk that fails when the fill closes
// the tables at its end: the error is reported instead of the final message,
// the tables stay open with every change, and the next run writes them.
TEST_F(FillTest, AWriteFailureAtTheEndKeepsTheTablesOpenAndTheNextRunWritesThem) {
  MakeCatalogue({{A("Первая"), ""}, {A("Вторая"), ""}},
                {{1, kTolstoy, "1", false}, {2, kChekhov, "1", false}}, Authors());
  FailAWriteAt(A("Вторая"), std::chrono::hours(1));
  RunUntilTheWriteFails();
  EXPECT_EQ(view_.log.back(), "position 2");
  EXPECT_TRUE(tables_.tblBooks->Active());

  view_.on_process = nullptr;
  view_.log.clear();
  Run();
  EXPECT_EQ(view_.log, (std::vector<std::string>{"max 2", "message " + FinalText(), "position 0"}));
  EXPECT_EQ(MainAuthors(), (std::vector<std::string>{A("Толстой Л.Н."), A("Чехов А.П.")}));
  std::vector<bool> marks;
  for (const Link& l : Links()) marks.push_back(l.main);
  EXPECT_EQ(marks, (std::vector<bool>{true, true}));
}

// A book's batch that the engine committed but could not write into all its
// files, the disk failing once: the fill counts it as written and goes on
// to the last book, its final message followed by the engine's note.  Each
// write after the third book's title is shown fails in turn; a failure
// before the commit point stops the fill as any write failure does.
TEST_F(FourBooksTest, ABatchCommittedWithItsFilesWrittenLaterIsDoneAndTheFillGoesOn) {
  int committed = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    ASSERT_LT(n, 200) << "the fill never got through";
    TearDown();
    SetUp();
    MakeFourBooks();
    FailAWriteAt(A("Третья"), std::chrono::milliseconds(0));
    view_.on_process = [this, n] {
      if (view_.status == A("Третья")) faults_.FailWrite(n, /*sticky=*/false);
    };
    const size_t faults_before = faults_.failed_paths().size();
    try {
      Run();
    } catch (const db::EDatabaseError& e) {
      EXPECT_EQ(dynamic_cast<const db::ECommittedNotWritten*>(&e), nullptr) << e.what();
      faults_.Disarm();
      continue;
    }
    faults_.Disarm();
    if (faults_.failed_paths().size() == faults_before) break;  // no fault met
    ++committed;
    const std::string message = view_.log.end()[-2];
    EXPECT_EQ(message.rfind("message " + FinalText() + "\n", 0), 0u) << message;
    EXPECT_NE(message.find("books.DB: the change is committed, but the table's files could not "
                           "all be written ("),
              std::string::npos)
        << message;
    EXPECT_EQ(MainAuthors(),
              (std::vector<std::string>{A("Толстой Л.Н."), "", A("Чехов А.П.,Бунин И.А."),
                                        A("Гоголь Н.В.")}));
  }
  EXPECT_GT(committed, 0) << "no fault met a committed batch";
}

}  // namespace
}  // namespace catalogue::test
