/*
 * Builds a small catalogue on disk for each test, runs the fill over it with a view that logs its
 * calls, and reads the outcome back. Rows are written and read through engine handles of their
 * own, apart from the components the fill uses, so a check sees what the files hold. SetUp comes
 * first, then MakeCatalogue, then an optional FailAWriteAt, then the run. SetUp and TearDown may
 * be repeated within one test, but the view's log and the fault records carry over.
 */
#include "tests/catalogue/fill_fixture.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/db/database_error.h"
#include "platform/engine/index.h"
#include "platform/engine/sql/sql_executor.h"
#include "platform/engine/table.h"

namespace catalogue::test {
namespace {

// Together with TextOf this maps "" to a null field and back, so tests can write blanks as plain
// strings.
pdx::Value Text(const std::string& s) {
  return s.empty() ? pdx::Value::Null() : pdx::Value::Str(s);
}

std::string TextOf(const pdx::Value& v) {
  return v.null ? "" : v.s;
}

// Appends records given as field name and value; fields the table lacks
// are left out, fields not given are blank.
using Named = std::vector<std::pair<std::string, pdx::Value>>;
void Append(const std::string& dir, const char* table, const std::vector<Named>& records) {
  auto t = pdx::Table::Open(dir, table, true);
  for (const Named& named : records) {
    pdx::Record r(t->fields().size());
    for (const auto& [name, value] : named) {
      int k = t->FieldIndex(name);
      // Lets the same records serve a layout that lacks a column, such as links without "Main".
      if (k < 0) continue;
      // A blank kind of link stays blank; other values go in as given,
      // converted where the layout gives a field another type.
      r[k] = value;
      // With "Type" declared INTEGER, the kind "1" is stored as Int(1). Text that doesn't start
      // with a number makes stoll throw.
      if (!value.null && !value.s.empty() && t->fields()[k].type != pdx::FieldType::kAlpha) {
        r[k] = pdx::Value::Int(std::stoll(value.s));
      }
    }
    t->Append(r);
  }
  t->Close();
}

}  // namespace

void RecordingView::SetStatus(const std::string& text) {
  status = text;
  log.push_back("status " + text);
}

void RecordingView::SetProgressPosition(int p) {
  position = p;
  log.push_back("position " + std::to_string(p));
}

void RecordingView::ProcessMessages() {
  log.push_back("process");
  // Runs after SetStatus has stored the title, so the hook can tell which book is being treated.
  if (on_process) on_process();
}

void RecordingView::ShowMessage(const std::string& text) {
  log.push_back("message " + text);
  // Overwritten at each message, so it tells about the last one only.
  tables_open_at_message =
      tables != nullptr &&
      (tables->tblBooks->Active() || tables->tblCrBooks->Active() || tables->tblAuthors->Active());
}

void FillTest::SetUp() {
  catalogue_ = std::make_unique<pdx::test::CatalogueDir>("BooksDB", "books");
  owner_ = std::make_unique<db::TComponent>();
  tables_ = MakeCatalogueTables(owner_.get());
  view_.tables = &tables_;
}

void FillTest::FailAWriteAt(const std::string& title, std::chrono::milliseconds delay) {
  // Only the books go through faults_; writes of the links are not made to fail.
  tables_.tblBooks->SetEnv(&faults_);
  // A zero delay makes the failure strike while that book is posted; a long one holds the posts
  // back until the tables close.
  tables_.tblBooks->SetWriteDelay(delay);
  tables_.tblCrBooks->SetWriteDelay(delay);
  view_.on_process = [this, title] {
    // Not sticky: one write fails and later ones succeed, so a following run can finish.
    if (view_.status == title) faults_.FailWrite(1, /*sticky=*/false);
  };
}

void FillTest::RunUntilTheWriteFails() {
  try {
    Run();
    FAIL() << "the fill wrote through a failing disk";
  } catch (const db::EDatabaseError& e) {
    // Guards the [0] below, which would be out of range had no write failed.
    ASSERT_FALSE(faults_.failed_paths().empty());
    EXPECT_EQ(std::string(e.what()),
              faults_.failed_paths()[0] + ": write error: " + std::strerror(EIO));
  }
}

void FillTest::TearDown() {
  owner_.reset();  // the components close their files before they go
  catalogue_.reset();
}

void FillTest::MakeCatalogue(const std::vector<Book>& books, const std::vector<Link>& links,
                             const std::vector<Author>& authors, const Layout& layout) {
  pdx::ExecuteSql(dir(), layout.books);
  pdx::ExecuteSql(dir(), layout.links);
  pdx::ExecuteSql(dir(), layout.authors);

  std::vector<Named> records;
  for (const Book& b : books) {
    // No "ID" is given, so the autoincrement field numbers the books.
    records.push_back({{"Title", Text(b.title)}, {"MainAuthor", Text(b.main_author)}});
  }
  Append(dir(), "books.DB", records);

  records.clear();
  for (const Link& l : links) {
    records.push_back({{"ID", pdx::Value::Int(l.book)},
                       {"AuthorID", pdx::Value::Int(l.author)},
                       {"Type", Text(l.kind)},
                       {"Main", pdx::Value::Bool(l.main)}});
  }
  Append(dir(), "CR_AUTHORS.DB", records);

  records.clear();
  for (const Author& a : authors) {
    records.push_back({{"ID", pdx::Value::Int(a.id)},
                       {"FullName", Text("Full " + a.short_name)},
                       {"ShortName", Text(a.short_name)}});
  }
  Append(dir(), "authors.DB", records);

  // Added once the links are in and their table is closed; leaving it out gives the missing-index
  // case.
  if (layout.book_index) {
    pdx::IndexDef book;
    book.name = "BOOK";
    book.fields = {"ID"};
    book.case_insensitive = true;
    pdx::AddIndex(dir(), "CR_AUTHORS.DB", book);
  }
}

std::vector<std::string> FillTest::MainAuthors(const std::string& dir) const {
  // Throws while a failed batch is still pending in the fill's tables; read a CopyOfTheDisk then.
  auto t = pdx::Table::Open(dir, "books.DB", false);
  int field = t->FieldIndex("MainAuthor");
  std::vector<std::string> out;
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    out.push_back(TextOf(t->ReadField(id, field)));
  }
  return out;
}

std::vector<Link> FillTest::Links(const std::string& dir) const {
  auto t = pdx::Table::Open(dir, "CR_AUTHORS.DB", false);
  const int book = t->FieldIndex("ID"), author = t->FieldIndex("AuthorID"),
            kind = t->FieldIndex("Type"), main = t->FieldIndex("Main");
  std::vector<Link> out;
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    pdx::Record r = t->Read(id);
    // A table without "Main" gives index -1, read as false; the other three fields must exist.
    out.push_back({static_cast<int>(r[book].i), static_cast<int>(r[author].i), TextOf(r[kind]),
                   main >= 0 && !r[main].null && r[main].i != 0});
  }
  return out;
}

std::string FillTest::CopyOfTheDisk() const {
  const std::string copy = dir() + ".disk";
  // An earlier copy must go first, as copying onto existing files is an error with these options.
  std::filesystem::remove_all(copy);
  std::filesystem::copy(dir(), copy, std::filesystem::copy_options::recursive);
  return copy;
}

}  // namespace catalogue::test
