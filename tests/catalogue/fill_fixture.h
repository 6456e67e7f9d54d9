// A fixture for the main-author fill: a temporary catalogue directory
// reached through the alias "BooksDB" (a configuration named by
// PDX_CONFIG), the three tables made and read back with the engine, the
// window's catalogue components, and a view that records what the fill
// shows.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue_tables.h"
#include "catalogue/main_author_fill.h"
#include "platform/db/component.h"
#include "tests/support/catalogue_dir.h"
#include "tests/support/fault_env.h"

namespace catalogue::test {

// Records every call, in order, as one line of `log`:
//   "max N", "status TITLE", "process", "position N", "message TEXT".
class RecordingView : public FillView {
 public:
  void SetStatus(const std::string& text) override;
  void SetProgressMax(int max) override { log.push_back("max " + std::to_string(max)); }
  int ProgressPosition() const override { return position; }
  void SetProgressPosition(int p) override;
  void ProcessMessages() override;
  void ShowMessage(const std::string& text) override;

  std::vector<std::string> log;
  int position = 0;
  std::string status;
  // Run inside ProcessMessages, as a command pressed during the fill would
  // be; a test arms a failing disk there.
  std::function<void()> on_process;
  // Whether any catalogue table was open when the message was shown.
  const CatalogueTables* tables = nullptr;
  bool tables_open_at_message = false;
};

struct Book {
  std::string title;        // code page 1251
  std::string main_author;  // "" is blank
};
struct Link {
  int book;
  int author;
  std::string kind;  // "" is blank
  bool main;
};
struct Author {
  int id;
  std::string short_name;
};

// The statements that make the tables, as the catalogue's description
// gives them; a test changes one to break the catalogue.
struct Layout {
  std::string books =
      "CREATE TABLE \"books.DB\" (ID AUTOINC, Title CHAR(100), MainAuthor CHAR(50), "
      "PRIMARY KEY (ID))";
  std::string links =
      "CREATE TABLE \"CR_AUTHORS.DB\" (ID INTEGER, AuthorID INTEGER, \"Type\" CHAR(1), "
      "Main BOOLEAN, PRIMARY KEY (ID, AuthorID, \"Type\"))";
  std::string authors =
      "CREATE TABLE \"authors.DB\" (ID AUTOINC, FullName CHAR(100), Image BLOB(0,5), "
      "ShortName CHAR(40), BirthDay CHAR(10), DeadDay CHAR(10), PRIMARY KEY (ID))";
  bool book_index = true;  // index "BOOK" over the links' "ID"
};

class FillTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Books get the IDs 1, 2, ... in the order given.
  void MakeCatalogue(const std::vector<Book>& books, const std::vector<Link>& links,
                     const std::vector<Author>& authors, const Layout& layout = {});
  void Run() { FillMainAuthors(*owner_, tables_, view_); }
  // Posts of the books and links written after `delay`, the books through
  // faults_, whose next write fails once the run shows the book `title`.
  void FailAWriteAt(const std::string& title, std::chrono::milliseconds delay);
  // Runs the fill, which must stop with the failed write's own message.
  void RunUntilTheWriteFails();

  // Read back from the files: each book's "MainAuthor" ("" for blank) in
  // book order, and every link (its "Main" blank reads false) in key order.
  // What the tables hold, in the catalogue or in another directory.
  std::vector<std::string> MainAuthors() const { return MainAuthors(dir()); }
  std::vector<Link> Links() const { return Links(dir()); }
  std::vector<std::string> MainAuthors(const std::string& dir) const;
  std::vector<Link> Links(const std::string& dir) const;
  // A copy of the catalogue's files as they are on the disk now: what the
  // next run would find if this program died at this moment.
  std::string CopyOfTheDisk() const;

  const std::string& dir() const { return catalogue_->dir(); }
  const std::string& config() const { return catalogue_->config(); }

  // Declared before the components, which must go first.
  std::unique_ptr<pdx::test::CatalogueDir> catalogue_;
  pdx::test::FaultEnv faults_;
  std::unique_ptr<db::TComponent> owner_;
  CatalogueTables tables_;
  RecordingView view_;
};

}  // namespace catalogue::test
