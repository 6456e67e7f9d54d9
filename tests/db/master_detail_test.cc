// The link set of the catalogue: a detail table restricted to the links of
// the book its master stands on, filtered to links of kind "1", with the
// author's short name looked up.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/data_source.h"
#include "platform/db/field_family.h"
#include "platform/db/table.h"
#include "platform/engine/index.h"
#include "platform/text/cp1251.h"
#include "test_env.h"

namespace db {
namespace {

using pdx::FieldType;
using test::Bool;
using test::Field;
using test::Int;
using test::Null;
using test::RaisesDbError;
using test::Str;

// How the link table is keyed and which index the detail walks.
enum class LinkKey { kOwnKeyAndBookIndex, kUnkeyedAndBookIndex, kPrimaryKeyStartsWithBook };
// How the authors are found by their ID.
enum class AuthorKey { kPrimary, kSecondaryIndex, kNone };

using Link = std::pair<int, std::string>;  // AuthorID, Authorname

// Test bed for three linked tables. Build writes them to the test directory and wires the
// components: books_ drives crbooks_ through ds_books_, and the lookup field authorname_ reaches
// from crbooks_ into authors_. Build opens nothing, so a test can still change settings and choose
// which table to open first, which several of them depend on.
class MasterDetailTest : public test::Catalogue {
 protected:
  void TearDown() override {
    form_.reset();  // the components go before their files
    Catalogue::TearDown();
  }

  // Must run before a test touches the component pointers, which are null until then. The two
  // arguments change both the files written and the index the detail is told to use, so the two
  // sides have to be kept in step.
  void Build(LinkKey link_key, AuthorKey author_key) {
    test::MakeTable(dir(), "books.DB",
                    {Field("ID", FieldType::kLong), Field("Title", FieldType::kAlpha, 60),
                     Field("MainAuthor", FieldType::kAlpha, 50)},
                    1,
                    {{Int(1), Str("Alpha"), Null()},
                     {Int(2), Str("Beta"), Null()},
                     {Int(3), Str("Gamma"), Null()},
                     {Int(4), Str("Delta"), Null()}});
    // Book, author, kind; book 5 is in no books record.  Within a book the
    // authors ascend, so every way of keying gives the same order.
    const int links[][3] = {{1, 1, 1},  {5, 1, 1}, {2, 2, 1}, {1, 2, 1}, {3, 1, 1}, {1, 3, 2},
                            {2, 99, 1}, {3, 2, 1}, {4, 1, 2}, {3, 3, 1}, {5, 2, 2}, {3, 4, 1}};
    // The layout shared by the three keyings. Putting LinkID in front shifts every column by one,
    // which anything reading raw records has to allow for.
    std::vector<pdx::FieldDef> fields = {
        Field("ID", FieldType::kLong), Field("AuthorID", FieldType::kLong),
        Field("Type", FieldType::kAlpha, 1), Field("Main", FieldType::kLogical)};
    // Zero leaves the table without a primary key, the kUnkeyedAndBookIndex case.
    int key_fields = 0;
    if (link_key == LinkKey::kOwnKeyAndBookIndex) {
      fields.insert(fields.begin(), Field("LinkID", FieldType::kAutoInc));
      key_fields = 1;
    } else if (link_key == LinkKey::kPrimaryKeyStartsWithBook) {
      // Book, author and kind together form the key, so a row added to links must not repeat such
      // a triple.
      key_fields = 3;
    }
    std::vector<pdx::Record> records;
    for (const auto& l : links) {
      // Type is a text column, so the kind is stored as the string "1" or "2"; the filter set
      // further down compares it with '1'.
      pdx::Record r = {Int(l[0]), Int(l[1]), Str(std::to_string(l[2])), Bool(false)};
      // Only the LinkID layout has a one-field key. The null takes LinkID's place so that the
      // values still line up with the fields.
      if (key_fields == 1) r.insert(r.begin(), Null());
      records.push_back(r);
    }
    test::MakeTable(dir(), "CR_AUTHORS.DB", fields, key_fields, records);
    // A primary key that starts with the book already gives the order the detail needs; the other
    // two layouts get it from this index.
    if (link_key != LinkKey::kPrimaryKeyStartsWithBook) {
      pdx::IndexDef book;
      book.name = "BOOK";
      book.fields = {"ID"};
      book.case_insensitive = true;
      pdx::AddIndex(dir(), "CR_AUTHORS.DB", book);
    }
    // The rows are stored out of ID order, and there is no author 99 although a link of book 2
    // names one: that link must still appear, with an empty name.
    test::MakeTable(
        dir(), "authors.DB",
        {Field("ID", author_key == AuthorKey::kPrimary ? FieldType::kAutoInc : FieldType::kLong),
         Field("FullName", FieldType::kAlpha, 100), Field("Image", FieldType::kGraphic, 11),
         Field("ShortName", FieldType::kAlpha, 40), Field("BirthDay", FieldType::kAlpha, 10),
         Field("DeadDay", FieldType::kAlpha, 10)},
        author_key == AuthorKey::kPrimary ? 1 : 0,
        {{Int(3), Str("Anton Chekhov"), Null(), Str("Chekhov"), Null(), Null()},
         {Int(1), Str("Leo Tolstoy"), Null(), Str("Tolstoy"), Null(), Null()},
         {Int(2), Str("Ivan Bunin"), Null(), Str("Bunin"), Null(), Null()},
         {Int(4), Str("Ivan Turgenev"), Null(), Str("Turgenev"), Null(), Null()}});
    // With kNone the authors get neither a key nor an index on ID, and the lookup has to find them
    // all the same.
    if (author_key == AuthorKey::kSecondaryIndex) {
      pdx::IndexDef by_id;
      by_id.name = "ByID";
      by_id.fields = {"ID"};
      pdx::AddIndex(dir(), "authors.DB", by_id);
    }

    // The components are created with form_ as owner and kept here as plain pointers; they go when
    // TearDown resets form_, so a test must not delete them.
    books_ = new TTable(form_.get());
    crbooks_ = new TTable(form_.get());
    authors_ = new TTable(form_.get());
    ds_books_ = new TDataSource(form_.get());
    books_->SetDatabaseName(test::kAlias);
    books_->SetSessionName("Default");
    books_->SetTableName("books.DB");
    crbooks_->SetDatabaseName(test::kAlias);
    crbooks_->SetSessionName("Default");
    crbooks_->SetTableName("CR_AUTHORS.DB");
    // Without an index name the detail walks its primary key, which in the remaining layout begins
    // with the book.
    if (link_key != LinkKey::kPrimaryKeyStartsWithBook) crbooks_->SetIndexName("BOOK");
    crbooks_->SetMasterSource(ds_books_);
    // Names the field of books_ whose value limits the detail; it is matched against the start of
    // the detail's current index, here the link table's own ID column, which holds the book
    // number.
    crbooks_->SetMasterFields("ID");
    crbooks_->SetFilter("Type='1'");
    crbooks_->SetFiltered(true);
    authors_->SetDatabaseName(test::kAlias);
    authors_->SetSessionName("Default");
    authors_->SetTableName("authors.DB");
    ds_books_->SetDataSet(books_);

    // Hands the field back as a plain TField so that a setter can be chained; a caller that needs
    // the derived class casts it back, as is done for Image.
    auto declare = [&](TField* f, TTable* t, const char* name) {
      f->SetFieldName(name);
      f->SetDataSet(t);
      return f;
    };
    declare(new TIntegerField(form_.get()), crbooks_, "ID");
    declare(new TIntegerField(form_.get()), crbooks_, "AuthorID");
    declare(new TStringField(form_.get()), crbooks_, "Type")->SetSize(1);
    main_ = declare(new TBooleanField(form_.get()), crbooks_, "Main");
    authorname_ = declare(new TStringField(form_.get()), crbooks_, "Authorname");
    // The field has no column in CR_AUTHORS.DB. Its value comes from taking the link's AuthorID,
    // finding the authors_ record with that ID and reading ShortName: AuthorID 2 gives "Bunin".
    authorname_->SetFieldKind(fkLookup);
    authorname_->SetLookupDataSet(authors_);
    authorname_->SetKeyFields("AuthorID");
    authorname_->SetLookupKeyFields("ID");
    authorname_->SetLookupResultField("ShortName");
    // Wider than the 40 characters of ShortName, so names arrive whole unless a test lowers it.
    authorname_->SetSize(100);
    auto* id = declare(new TAutoIncField(form_.get()), authors_, "ID");
    id->SetReadOnly(true);
    declare(new TStringField(form_.get()), authors_, "FullName")->SetSize(100);
    auto* image =
        static_cast<TBlobField*>(declare(new TGraphicField(form_.get()), authors_, "Image"));
    image->SetSize(1);
    declare(new TStringField(form_.get()), authors_, "ShortName")->SetSize(40);
    declare(new TStringField(form_.get()), authors_, "BirthDay")->SetSize(10);
    declare(new TStringField(form_.get()), authors_, "DeadDay")->SetSize(10);
  }

  // The links of the set from the current one on.
  std::vector<Link> Walk() {
    // Starts at the current record and leaves the cursor at the end, so a second call returns
    // nothing unless First or a move of the master comes between.
    std::vector<Link> out;
    for (; !crbooks_->Eof(); crbooks_->Next()) {
      out.emplace_back(crbooks_->FieldByName("AuthorID")->AsInteger(),
                       crbooks_->FieldByName("Authorname")->AsString());
    }
    return out;
  }

  std::unique_ptr<TComponent> form_ = std::make_unique<TComponent>();
  TTable* books_ = nullptr;
  TTable* crbooks_ = nullptr;
  TTable* authors_ = nullptr;
  TDataSource* ds_books_ = nullptr;
  TField* main_ = nullptr;
  TField* authorname_ = nullptr;
};

// Each book's links of kind "1", in index order, with the looked-up names.
const std::vector<std::vector<Link>> kBookLinks = {
    {{1, "Tolstoy"}, {2, "Bunin"}},
    {{2, "Bunin"}, {99, ""}},
    {{1, "Tolstoy"}, {2, "Bunin"}, {3, "Chekhov"}, {4, "Turgenev"}},
    {},
};

// One row of the parameter table. The three rows use each LinkKey and each AuthorKey once, not all
// nine pairings.
struct Keying {
  const char* name;
  LinkKey link_key;
  AuthorKey author_key;
};
const Keying kKeyings[] = {
    {"OwnKeyBookIndexAuthorsByKey", LinkKey::kOwnKeyAndBookIndex, AuthorKey::kPrimary},
    {"UnkeyedBookIndexAuthorsByIndex", LinkKey::kUnkeyedAndBookIndex, AuthorKey::kSecondaryIndex},
    {"KeyStartsWithBookAuthorsUnindexed", LinkKey::kPrimaryKeyStartsWithBook, AuthorKey::kNone},
};

// googletest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the bytes of the struct.
void PrintTo(const Keying& k, std::ostream* os) {
  *os << k.name;
}

class MasterDetailSetupTest : public MasterDetailTest,
                              public testing::WithParamInterface<Keying> {};

INSTANTIATE_TEST_SUITE_P(Keys, MasterDetailSetupTest, testing::ValuesIn(kKeyings),
                         [](const testing::TestParamInfo<Keying>& p) {
                           // Becomes part of the test's name, so a Keying name must be unique and
                           // made of letters, digits and underscores.
                           return std::string(p.param.name);
                         });

TEST_P(MasterDetailSetupTest, EachBookSeesExactlyItsLinksOfKindOne) {
  const Keying& s = GetParam();
  Build(s.link_key, s.author_key);
  books_->Open();
  EXPECT_FALSE(authors_->Active());
  crbooks_->Open();
  EXPECT_TRUE(authors_->Active());  // opened for the lookup
  // Opening a table the lookup has already opened must not disturb the detail, as the walks below
  // confirm.
  authors_->Open();
  for (size_t book = 0; book < kBookLinks.size(); ++book) {
    SCOPED_TRACE("book " + std::to_string(book + 1));
    ASSERT_FALSE(books_->Eof());
    // The count honours both the range and the filter: book 4 has one link, but of kind "2", so 0
    // is expected.
    EXPECT_EQ(crbooks_->RecordCount(), static_cast<int>(kBookLinks[book].size()));
    EXPECT_EQ(crbooks_->Eof(), kBookLinks[book].empty());
    EXPECT_EQ(Walk(), kBookLinks[book]);
    crbooks_->First();
    EXPECT_EQ(Walk(), kBookLinks[book]);
    // Moving the master is enough to put the detail on the first link of the next book; the loop
    // never calls First before its first walk.
    books_->Next();
  }
  EXPECT_TRUE(books_->Eof());
}

TEST_P(MasterDetailSetupTest, PostKeepsTheLinkAndTheCount) {
  const Keying& s = GetParam();
  Build(s.link_key, s.author_key);
  books_->Open();
  crbooks_->Open();
  books_->Next();
  books_->Next();  // book 3, four links
  crbooks_->Next();
  // The walk starts on the second link, so the passes mark authors 2, 3 and 4 and leave author 1
  // unmarked. The post must not move the cursor or rebuild the set, or the next pass would land on
  // another link.
  for (int i = 0; i < 3; ++i) {
    crbooks_->Edit();
    main_->SetAsBoolean(true);
    crbooks_->Post();
    EXPECT_EQ(crbooks_->FieldByName("AuthorID")->AsInteger(), i + 2);
    EXPECT_EQ(authorname_->AsString(), kBookLinks[2][static_cast<size_t>(i) + 1].second);
    EXPECT_EQ(crbooks_->RecordCount(), 4);
    crbooks_->Next();
  }
  EXPECT_TRUE(crbooks_->Eof());

  // The master's own post leaves the link set as it was.
  books_->Edit();
  books_->FieldByName("MainAuthor")->SetAsString("Bunin,Chekhov,Turgenev");
  books_->Post();
  EXPECT_TRUE(crbooks_->Eof());
  EXPECT_EQ(crbooks_->RecordCount(), 4);
  // Both tables are closed before the file is read directly, so the check below looks at stored
  // records and not at what a component holds.
  books_->Close();
  crbooks_->Close();

  int marked = 0;
  for (const pdx::Record& r : test::ReadAll(dir(), "CR_AUTHORS.DB")) {
    // Skips LinkID where it exists. From base on, the columns are book, author, kind and Main,
    // hence base + 3 for the mark.
    size_t base = s.link_key == LinkKey::kOwnKeyAndBookIndex ? 1 : 0;
    bool main = r[base + 3] == Bool(true);
    marked += main;
    if (main) {
      EXPECT_EQ(r[base], Int(3));
    }
  }
  EXPECT_EQ(marked, 3);
}

TEST_F(MasterDetailTest, RangeFollowsTheMasterAndGoesWhenItCloses) {
  Build(LinkKey::kOwnKeyAndBookIndex, AuthorKey::kPrimary);
  crbooks_->Open();  // no master open yet: every link of kind "1"
  // Nine of the twelve links are of kind "1", among them one of book 5, which has no books record.
  EXPECT_EQ(crbooks_->RecordCount(), 9);
  books_->Open();
  EXPECT_EQ(crbooks_->RecordCount(), 2);
  // Steps off the first link, so that the walk after the master's move proves the detail was set
  // back to the start.
  crbooks_->Next();
  books_->Next();
  EXPECT_EQ(Walk(), kBookLinks[1]);  // the new book's first link
  books_->First();
  EXPECT_EQ(crbooks_->FieldByName("AuthorID")->AsInteger(), 1);
  books_->Close();
  EXPECT_EQ(crbooks_->RecordCount(), 9);
  std::vector<int> books;
  for (; !crbooks_->Eof(); crbooks_->Next())
    books.push_back(crbooks_->FieldByName("ID")->AsInteger());
  // Book 4 is missing because its only link is of kind "2"; book 5 shows up because no master
  // limits the set.
  EXPECT_EQ(books, (std::vector<int>{1, 1, 2, 2, 3, 3, 3, 3, 5}));  // index order
  books_->Open();
  EXPECT_EQ(crbooks_->RecordCount(), 2);
  crbooks_->SetFiltered(false);
  EXPECT_EQ(crbooks_->RecordCount(), 3);  // book 1's link of kind "2" too
}

TEST_F(MasterDetailTest, EmptyMasterGivesAnEmptyDetail) {
  Build(LinkKey::kOwnKeyAndBookIndex, AuthorKey::kPrimary);
  // The IDs run from 1 to 4, so the master is open but has no record. That must give no links,
  // unlike a closed master, which gives all nine.
  books_->SetFilter("ID>100");
  books_->SetFiltered(true);
  books_->Open();
  crbooks_->Open();
  EXPECT_TRUE(crbooks_->Eof());
  EXPECT_EQ(crbooks_->RecordCount(), 0);
}

TEST_F(MasterDetailTest, DetailWithoutAnIndexOverItsMasterFieldsIsRefused) {
  Build(LinkKey::kUnkeyedAndBookIndex, AuthorKey::kPrimary);
  // The links have no primary key here, so once BOOK is no longer chosen nothing orders them by
  // book and no range can be formed.
  crbooks_->SetIndexName("");
  books_->Open();
  EXPECT_TRUE(RaisesDbError([&] { crbooks_->Open(); },
                            "Table 'CR_AUTHORS.DB' has no index over its master fields"));
  // The refused Open must leave the table closed, not half open.
  EXPECT_FALSE(crbooks_->Active());
}

TEST_F(MasterDetailTest, LookupIsCutToItsSizeAndEmptyForABlankKey) {
  Build(LinkKey::kOwnKeyAndBookIndex, AuthorKey::kPrimary);
  // Shorter than the names, so "Tolstoy" is cut to "Tol", in the text and in the Variant alike.
  authorname_->SetSize(3);
  books_->Open();
  crbooks_->Open();
  EXPECT_EQ(authorname_->AsString(), "Tol");
  EXPECT_EQ(authorname_->Value(), Variant("Tol"));
  crbooks_->Edit();
  // The change is not posted: the lookup has to follow the record as it is being edited.
  crbooks_->FieldByName("AuthorID")->Clear();
  EXPECT_EQ(authorname_->AsString(), "");
  EXPECT_TRUE(authorname_->IsNull());
  EXPECT_TRUE(RaisesDbError([&] { authorname_->SetAsString("x"); },
                            "Field 'Authorname' cannot be modified"));
}

TEST_F(MasterDetailTest, LookupReadsTheAuthorsAsTheyAreNow) {
  Build(LinkKey::kOwnKeyAndBookIndex, AuthorKey::kPrimary);
  books_->Open();
  crbooks_->Open();
  authors_->Open();
  EXPECT_EQ(authorname_->AsString(), "Tolstoy");
  // The loop stops only at author 1, so Build must keep that row.
  for (authors_->First(); authors_->FieldByName("ID")->AsInteger() != 1; authors_->Next()) {
  }
  authors_->Edit();
  authors_->FieldByName("ShortName")->SetAsString("L. Tolstoy");
  authors_->Post();
  EXPECT_EQ(authorname_->AsString(), "L. Tolstoy");  // no cache
}

TEST_F(MasterDetailTest, LookupThroughATextKeyOfCyrillicNames) {
  using text::A;
  // The names mix capitals, small letters, Latin and Ё, which lies outside the А to я block of
  // code page 1251, and they are not given in sorted order. A search by key works only if it
  // compares the way the table is ordered.
  const char* names[] = {"Жуков", "Ёлкин", "Еремин", "ежов", "Яковлев", "Abel"};
  std::vector<pdx::Record> rows;
  int n = 0;
  // N is the name's place in the list, from 1 to 6; the check below counts the same way, so
  // "Жуков" must answer 1.
  for (const char* name : names) rows.push_back({Str(A(name)), Int(++n)});
  test::MakeTable(dir(), "CODES.DB",
                  {Field("Code", FieldType::kAlpha, 20), Field("N", FieldType::kLong)}, 1, rows);
  TTable codes;
  codes.SetDatabaseName(test::kAlias);
  codes.SetTableName("CODES.DB");
  codes.Open();
  n = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(codes.Lookup("Code", {Variant(A(name))}, "N"), Variant(++n));
  }
  EXPECT_TRUE(codes.Lookup("Code", {Variant(A("Ежов"))}, "N").IsNull());  // case counts
  // A prefix of the stored "Ёлкин" must not count as a match.
  EXPECT_TRUE(codes.Lookup("Code", {Variant(A("Ёлки"))}, "N").IsNull());
}

// A table resolves the names of a lookup once and reuses them while they
// stay the same: lookups that change the result field, the key fields, the
// lookup field's own key fields or the master fields between calls, and
// errors raised after a lookup that resolved, each answer as the names say.
TEST_F(MasterDetailTest, LookupsAndRangesFollowTheNamesOfEachCall) {
  Build(LinkKey::kOwnKeyAndBookIndex, AuthorKey::kPrimary);
  books_->Open();
  crbooks_->Open();
  authors_->Open();
  // One lookup on authors_ and its expected answer. Neighbouring rows change one or more of key
  // field, value and result field, so a resolution kept from the row before would give a different
  // answer.
  struct Call {
    const char* keys;
    std::vector<Variant> values;
    const char* result;
    const char* answer;  // nullptr: null
  };
  // clang-format off
  const Call calls[] = {
      {"ID",       {Variant(1)},       "ShortName", "Tolstoy"},
      {"ID",       {Variant(1)},       "FullName",  "Leo Tolstoy"},
      {"ID",       {Variant(2)},       "FullName",  "Ivan Bunin"},
      {"FullName", {Variant("Ivan Bunin")}, "ShortName", "Bunin"},
      {"ID",       {Variant()},        "ShortName", nullptr},
      {"ID",       {Variant(4)},       "ShortName", "Turgenev"},
      {"ID",       {Variant(9)},       "ShortName", nullptr},
  };
  // clang-format on
  for (const Call& c : calls) {
    SCOPED_TRACE(std::string(c.keys) + " -> " + c.result);
    Variant v = authors_->Lookup(c.keys, c.values, c.result);
    if (c.answer == nullptr) {
      EXPECT_TRUE(v.IsNull());
    } else {
      EXPECT_EQ(v, Variant(c.answer));
    }
  }
  // Two values for a single key field are refused before any search, though the names themselves
  // are those of earlier calls.
  EXPECT_TRUE(RaisesDbError(
      [&] {
        authors_->Lookup("ID", {Variant(4), Variant(1)}, "ShortName");
      },
      "Lookup over 'ID': the number of key values does not match"));
  EXPECT_TRUE(RaisesDbError([&] { authors_->Lookup("ID", {Variant(4)}, "Nickname"); },
                            "Field 'Nickname' not found"));
  // After both errors a valid lookup must still resolve properly, with nothing left over from the
  // failed ones.
  EXPECT_EQ(authors_->Lookup("ID", {Variant(3)}, "ShortName"), Variant("Chekhov"));

  // The lookup field's key fields and the detail's master fields, changed.
  EXPECT_EQ(authorname_->AsString(), "Tolstoy");  // book 1, author 1
  crbooks_->Next();
  EXPECT_EQ(authorname_->AsString(), "Bunin");  // book 1, author 2
  // The current link is book 1, author 2, so keying on ID looks up author 1 and gives "Tolstoy"
  // without the cursor moving.
  authorname_->SetKeyFields("ID");              // the book's number taken for an author's
  EXPECT_EQ(authorname_->AsString(), "Tolstoy");
  authorname_->SetKeyFields("AuthorID");
  EXPECT_EQ(authorname_->AsString(), "Bunin");
  books_->Next();
  EXPECT_EQ(crbooks_->RecordCount(), 2);  // book 2's links of kind 1
  crbooks_->SetMasterFields("");
  EXPECT_EQ(crbooks_->RecordCount(), 9);  // every link of kind 1
  // The range must come back for the book the master stands on, book 2, without the master being
  // moved or reopened.
  crbooks_->SetMasterFields("ID");
  EXPECT_EQ(crbooks_->RecordCount(), 2);
}

}  // namespace
}  // namespace db
