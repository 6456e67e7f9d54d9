/*
 * Builds the text of a structure description from lists of tables and fields, supplies one fixed
 * three-table description, and reads real tables back for comparison. Description walks the lists
 * in the order given and leaves the layout of table and field lines to the structure formatter.
 * ReadTable goes through the engine and returns copies, so its result stays usable after the table
 * is closed.
 */
#include "tests/support/catalogue_util.h"

#include <gtest/gtest.h>

#include "platform/engine/index.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "structure/description_format.h"

namespace bookdb::test {

using text::A;

std::string Description(const std::vector<DescribedTable>& tables) {
  std::string out = A("; Структура каталога книг") + "\r\n";
  for (const DescribedTable& t : tables) {
    out += structure::FormatTableLine(t.name, t.caption) + "\r\n";
    out += "--------------------------------------------------------------\r\n";
    for (const DescribedField& f : t.fields) {
      out += structure::FormatFieldLine(f.name, f.type, f.size, f.key) + "\r\n";
    }
    // A table without indexes gets no heading at all; the blank line below still ends its block.
    if (!t.indexes.empty()) {
      out += "[Indexes]\r\n";
      for (const std::string& i : t.indexes) out += i + "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

std::vector<DescribedTable> DemoDescription() {
  // A field that leaves out the fourth value takes key = false, so the key of CR_AUTHORS.DB is ID,
  // AuthorID and Type.
  return {
      {"books.DB",
       A("Книги"),
       {{"ID", "AutoInc", "", true},
        {"Title", "String", "100"},
        {"MainAuthor", "String", "50"},
        {"Year", "SmallInt", ""},
        {"Notes", "Blob(0,0)", ""}},
       {"BYTITLE=Title"}},
      {"CR_AUTHORS.DB",
       A("Авторы книг"),
       {{"ID", "Integer", "", true},
        {"AuthorID", "Integer", "", true},
        {"Type", "String", "1", true},
        {"Main", "Boolean", ""}},
       {"BOOK=ID", "AUTHOR=AuthorID"}},
      {"authors.DB",
       A("Авторы"),
       {{"ID", "AutoInc", "", true},
        {"FullName", "String", "100"},
        {"Image", "Blob(0,5)", ""},
        {"ShortName", "String", "40"},
        {"BirthDay", "String", "10"},
        {"DeadDay", "String", "10"}},
       {"BYNAME=ShortName"}},
  };
}

int TableContents::Field(const std::string& name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return static_cast<int>(i);
  }
  // ADD_FAILURE marks the test failed but does not stop it, so callers must check for -1 before
  // using it as a position.
  ADD_FAILURE() << "no field " << name;
  return -1;
}

std::vector<std::string> TableContents::Texts(const std::string& field) const {
  std::vector<std::string> out;
  const int f = Field(field);
  if (f < 0) return out;
  for (const pdx::Record& r : rows) out.push_back(r[f].null ? "" : r[f].s);
  return out;
}

TableContents ReadTable(const std::string& dir, const std::string& table) {
  TableContents c;
  auto t = pdx::Table::Open(dir, table, /*writable=*/false);
  c.fields = t->fields();
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) c.rows.push_back(t->Read(id));
  t->Close();
  // The primary index is skipped, so index_names holds only the others.
  for (const pdx::IndexDef& d : pdx::ListIndexes(dir, table)) {
    if (!d.primary) c.index_names.push_back(d.name);
  }
  return c;
}

}  // namespace bookdb::test
