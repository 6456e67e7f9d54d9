/*
 * Builds the books, links and authors tables and wires them together without opening them. Moving
 * through tblBooks narrows tblCrBooks to the current book by way of dsBooks, so FillMainAuthors
 * can count and walk one book's links without searching for them. Each link then takes its
 * author's name from tblAuthors.
 */
#include "catalogue/catalogue_tables.h"

namespace catalogue {
namespace {

db::TTable* NewTable(db::TComponent* owner, const char* name, const char* table) {
  auto* t = new db::TTable(owner);
  t->SetName(name);
  t->SetDatabaseName("BooksDB");
  t->SetSessionName("Default");
  t->SetTableName(table);
  return t;
}

template <class F>
F* Declare(db::TTable* table, const char* name, const char* field, int size = 0) {
  F* f = table->AddField<F>(field);
  f->SetName(name);
  // Size 0 leaves the field's own size alone, as for the integer and boolean fields.
  if (size > 0) f->SetSize(size);
  return f;
}

}  // namespace

CatalogueTables MakeCatalogueTables(db::TComponent* owner) {
  CatalogueTables c;
  // FillMainAuthors opens tables in the order they are made, so the master opens before its
  // detail.
  c.tblBooks = NewTable(owner, "tblBooks", "books.DB");
  c.tblCrBooks = NewTable(owner, "tblCrBooks", "CR_AUTHORS.DB");
  c.tblAuthors = NewTable(owner, "tblAuthors", "authors.DB");
  c.dsBooks = new db::TDataSource(owner);
  c.dsBooks->SetName("dsBooks");
  c.dsBooks->SetDataSet(c.tblBooks);

  c.tblCrBooks->SetIndexName("BOOK");
  c.tblCrBooks->SetMasterSource(c.dsBooks);
  c.tblCrBooks->SetMasterFields("ID");
  // The fill's limit of three authors counts on this filter: without it, links of other types
  // would count too and be marked Main.
  c.tblCrBooks->SetFilter("Type='1'");
  c.tblCrBooks->SetFiltered(true);
  c.tblCrBooksID = Declare<db::TIntegerField>(c.tblCrBooks, "tblCrBooksID", "ID");
  c.tblCrBooksAuthorID = Declare<db::TIntegerField>(c.tblCrBooks, "tblCrBooksAuthorID", "AuthorID");
  c.tblCrBooksType = Declare<db::TStringField>(c.tblCrBooks, "tblCrBooksType", "Type", 1);
  c.tblCrBooksMain = Declare<db::TBooleanField>(c.tblCrBooks, "tblCrBooksMain", "Main");
  c.tblCrBooksAuthorname =
      Declare<db::TStringField>(c.tblCrBooks, "tblCrBooksAuthorname", "Authorname", 100);
  // Computed, not stored in CR_AUTHORS.DB: a link with AuthorID 7 shows the ShortName of the
  // author whose ID is 7.
  c.tblCrBooksAuthorname->SetFieldKind(db::fkLookup);
  c.tblCrBooksAuthorname->SetLookupDataSet(c.tblAuthors);
  c.tblCrBooksAuthorname->SetKeyFields("AuthorID");
  c.tblCrBooksAuthorname->SetLookupKeyFields("ID");
  c.tblCrBooksAuthorname->SetLookupResultField("ShortName");

  c.tblAuthorsID = Declare<db::TAutoIncField>(c.tblAuthors, "tblAuthorsID", "ID");
  c.tblAuthorsID->SetReadOnly(true);
  c.tblAuthorsFullName =
      Declare<db::TStringField>(c.tblAuthors, "tblAuthorsFullName", "FullName", 100);
  c.tblAuthorsImage = Declare<db::TGraphicField>(c.tblAuthors, "tblAuthorsImage", "Image", 1);
  c.tblAuthorsShortName =
      Declare<db::TStringField>(c.tblAuthors, "tblAuthorsShortName", "ShortName", 40);
  c.tblAuthorsBirthDay =
      Declare<db::TStringField>(c.tblAuthors, "tblAuthorsBirthDay", "BirthDay", 10);
  c.tblAuthorsDeadDay = Declare<db::TStringField>(c.tblAuthors, "tblAuthorsDeadDay", "DeadDay", 10);
  return c;
}

}  // namespace catalogue
