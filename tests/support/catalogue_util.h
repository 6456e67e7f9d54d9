// Catalogue-level helpers for the tests of the programs: structure
// descriptions written in their columns (the demo catalogue's among them),
// and tables read back through the engine, not through the layers under
// test.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/field.h"

namespace bookdb::test {

// One table of a description file.  Texts are code page 1251.
struct DescribedField {
  std::string name, type, size;
  bool key = false;
};
struct DescribedTable {
  std::string name, caption;
  std::vector<DescribedField> fields;
  std::vector<std::string> indexes;  // NAME=Field;Field
};
// The description file's text, with each table's field block in its columns.
std::string Description(const std::vector<DescribedTable>& tables);
// The description the demo catalogue (catgen --demo) is made with, table by
// table.
std::vector<DescribedTable> DemoDescription();

// A table read back through the engine.
struct TableContents {
  std::vector<pdx::FieldDef> fields;
  std::vector<pdx::Record> rows;  // in the table's own order
  std::vector<std::string> index_names;
  // The field's position; fails the test and gives -1 when there is none.
  int Field(const std::string& name) const;
  // A column's values as text (alpha fields; NULL as "").
  std::vector<std::string> Texts(const std::string& field) const;
};
TableContents ReadTable(const std::string& dir, const std::string& table);

}  // namespace bookdb::test
