// The catalogue's data-access components as the main window holds them: the
// books, the book-author links and the authors, in the default session on
// the alias "BooksDB".  The links are a detail of the books through index
// "BOOK", filtered to links of kind "1", with the author's short name looked
// up; the links and the authors have declared fields, so their tables must
// have those fields.
#pragma once

#include "platform/db/data_source.h"
#include "platform/db/field_family.h"
#include "platform/db/table.h"

namespace catalogue {

struct CatalogueTables {
  db::TTable* tblBooks = nullptr;
  db::TTable* tblCrBooks = nullptr;
  db::TTable* tblAuthors = nullptr;
  db::TDataSource* dsBooks = nullptr;
  db::TIntegerField* tblCrBooksID = nullptr;
  db::TIntegerField* tblCrBooksAuthorID = nullptr;
  db::TStringField* tblCrBooksType = nullptr;
  db::TBooleanField* tblCrBooksMain = nullptr;
  db::TStringField* tblCrBooksAuthorname = nullptr;
  db::TAutoIncField* tblAuthorsID = nullptr;
  db::TStringField* tblAuthorsFullName = nullptr;
  db::TGraphicField* tblAuthorsImage = nullptr;
  db::TStringField* tblAuthorsShortName = nullptr;
  db::TStringField* tblAuthorsBirthDay = nullptr;
  db::TStringField* tblAuthorsDeadDay = nullptr;
};

// Makes the components, owned by `owner`, in this order: tblBooks,
// tblCrBooks, tblAuthors, dsBooks (the field components belong to their
// tables).  All tables are closed.
CatalogueTables MakeCatalogueTables(db::TComponent* owner);

}  // namespace catalogue
