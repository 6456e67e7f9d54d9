#include "catalogue/main_author_fill.h"

#include <exception>
#include <vector>

#include "platform/db/database_error.h"
#include "platform/db/session.h"

#include "platform/text/cp1251.h"
#include "platform/text/strings.h"

namespace catalogue {
namespace {

constexpr int kLargestListedCount = 3;
constexpr char kSeparator[] = ",";
constexpr size_t kFirstCharacterUsed = 2;
constexpr size_t kLengthWritten = 50;
constexpr size_t kAuthorListRoom = 255;

void ForEachTable(db::TComponent& owner, bool open) {
  // The tables this call opens, so that a table that cannot be opened (a
  // damaged file) leaves none of them open: an open table holds its file
  // against the structure check that is to mend the catalogue.
  std::vector<db::TTable*> opened;
  try {
    for (int k = 0; k < owner.ComponentCount(); ++k) {
      if (auto* t = dynamic_cast<db::TTable*>(owner.Components(k))) {
        if (!open) {
          t->Close();
        } else if (!t->Active()) {
          t->Open();
          opened.push_back(t);
        }
      }
    }
  } catch (...) {
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
      try {
        (*it)->Close();
      } catch (const std::exception&) {
        // The error that stopped the open is the one to report.
      }
    }
    throw;
  }
}

// A field found by name at its first use and kept: the fields stay while
// the tables are open, and a missing one is reported where it is first
// used.
class NamedField {
 public:
  NamedField(db::TDataSet& set, const char* name) : set_(set), name_(name) {}
  db::TField* operator->() {
    if (field_ == nullptr) field_ = set_.FieldByName(name_);
    return field_;
  }

 private:
  db::TDataSet& set_;
  const char* name_;
  db::TField* field_ = nullptr;
};

}  // namespace

std::string CollectionMark() {
  return text::A("Сборник");
}

std::string FinalMessage() {
  return text::A("Вроде бы все. Нобходимо проверить книги содержащие от 1 до 3 авторов.");
}

void FillMainAuthors(db::TComponent& owner, const CatalogueTables& c, FillView& view) {
  db::TTable& books = *c.tblBooks;
  db::TTable& links = *c.tblCrBooks;
  // A book's main author is written after its links' marks: whenever the
  // books table writes its held-back changes, the links table writes its
  // own first.  See the header for why.
  db::SessionByName(books.SessionName()).SetWriteAfter(&books, &links);
  // A table whose alteration a structure check left unfinished goes back to
  // its old content at the next check: what the fill wrote there would be
  // lost.  The check comes first.
  for (db::TTable* t : {&books, &links, c.tblAuthors}) {
    const std::string unfinished = t->UnfinishedAlteration();
    if (!unfinished.empty()) throw db::EDatabaseError(unfinished);
  }
  ForEachTable(owner, true);
  // The books and their links are written: when another program writes
  // one of them the fill stops here, before it has changed anything.
  books.RequireWritable();
  links.RequireWritable();
  view.SetProgressMax(books.RecordCount());
  NamedField title(books, "Title"), main_author(books, "MainAuthor");
  NamedField main(links, "Main"), author_name(links, "Authorname");
  std::string author_list;
  while (!books.Eof()) {
    author_list.clear();
    view.SetStatus(title->AsString());
    view.ProcessMessages();
    if (main_author->AsString().empty()) {
      if (links.RecordCount() > kLargestListedCount) {
        books.Edit();
        main_author->SetAsString(CollectionMark());
        books.Post();
      } else {
        links.First();
        while (!links.Eof()) {
          links.Edit();
          main->SetAsBoolean(true);
          links.Post();
          author_list += kSeparator + author_name->AsString();
          if (author_list.size() > kAuthorListRoom) author_list.resize(kAuthorListRoom);
          links.Next();
        }
        books.Edit();
        main_author->SetAsString(text::Copy(author_list, kFirstCharacterUsed, kLengthWritten));
        books.Post();
      }
    }
    view.SetProgressPosition(view.ProgressPosition() + 1);
    books.Next();
  }
  ForEachTable(owner, false);
  // A batch committed with its files written later is done: its note goes
  // with the final message.
  std::string message = FinalMessage();
  for (const std::string& note : db::TakeCommittedNotes()) message += "\n" + note;
  view.ShowMessage(message);
  view.SetProgressPosition(0);
}

}  // namespace catalogue
