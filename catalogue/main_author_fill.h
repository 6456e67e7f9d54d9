// The main-author fill: for every book whose "MainAuthor" is empty, its links
// of kind "1" decide what is written: with at most three, the authors' short
// names joined by "," (at most 50 characters) and each link marked "Main";
// with four or more, "Сборник".  Ends with a message asking the operator to
// check the books with one to three authors.
#pragma once

#include <string>

#include "catalogue/catalogue_tables.h"
#include "platform/db/component.h"

namespace catalogue {

// What the fill needs of the window that runs it.
class FillView {
 public:
  virtual ~FillView() = default;
  virtual void SetStatus(const std::string& text) = 0;  // code page 1251
  virtual void SetProgressMax(int max) = 0;
  virtual int ProgressPosition() const = 0;
  virtual void SetProgressPosition(int position) = 0;
  virtual void ProcessMessages() = 0;
  virtual void ShowMessage(const std::string& text) = 0;
};

// Code page 1251 texts of the fill.
std::string CollectionMark();  // "Сборник"
std::string FinalMessage();

// Runs the fill over the tables of `owner` (opened and closed in the owner's
// component order).  Errors are not caught: they end the run with the
// tables left open and the final message unshown; only a table that cannot
// be opened closes again the tables the run had opened before it.
//
// The order in which changes reach the files, so that a run cut short at
// any moment (killed, power gone) is mended by the next run: a book with a
// "MainAuthor" is passed over, so its value may reach the books file only
// after the "Main" marks of its links reached the links file.  The books
// table writes after the links table (TSession::SetWriteAfter): each time
// the books' held-back changes are written, the links' are written first,
// each table's write being one change of its files.  Then the files hold
// at any moment a prefix of the links' marks and a prefix of the books'
// values whose links are all marked; the marks of a book whose value did
// not reach the file are made again, to the same result, by the next run.
void FillMainAuthors(db::TComponent& owner, const CatalogueTables& tables, FillView& view);

}  // namespace catalogue
