/*
 * Opens a table holding a column of each engine type tried and compares what the field layer
 * reports with a fixed list of expectations. The same list supplies the columns and the answers,
 * so entry i is matched with definition i and field i. A further test fills the definitions of a
 * table that stays closed. The last one needs no table and checks how index options map to bits.
 */
#include "platform/db/field_defs.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/db/field_family.h"
#include "platform/db/index_defs.h"
#include "platform/db/table.h"
#include "test_env.h"

namespace db {
namespace {

using pdx::FieldType;
using test::Field;

class FieldDefsTest : public test::Catalogue {};

// The size inside `def` is the engine's, while `size` is what the field layer reports. For the
// blob kinds the second is ten less: Memo 30 gives 20, Graphic 11 gives 1. Alpha, Bytes and BCD
// keep their number.
struct TypeCase {
  pdx::FieldDef def;
  TFieldType type;
  int size;
  std::function<bool(TField*)> is_class;  // the class of the field made on opening
};

// The cast also succeeds for a class derived from F, so a match means "F or a descendant", not
// exactly F.
template <class F>
std::function<bool(TField*)> Is() {
  return [](TField* f) { return dynamic_cast<F*>(f) != nullptr; };
}

const std::vector<TypeCase>& TypeCases() {
  static const std::vector<TypeCase> cases = {
      {Field("Alpha", FieldType::kAlpha, 40), ftString, 40, Is<TStringField>()},
      {Field("Date", FieldType::kDate), ftDate, 0, Is<TDateField>()},
      {Field("Short", FieldType::kShort), ftSmallint, 0, Is<TSmallintField>()},
      {Field("Long", FieldType::kLong), ftInteger, 0, Is<TIntegerField>()},
      {Field("Money", FieldType::kMoney), ftCurrency, 0, Is<TCurrencyField>()},
      {Field("Number", FieldType::kNumber), ftFloat, 0, Is<TFloatField>()},
      {Field("Logical", FieldType::kLogical), ftBoolean, 0, Is<TBooleanField>()},
      {Field("Memo", FieldType::kMemo, 30), ftMemo, 20, Is<TMemoField>()},
      {Field("Binary", FieldType::kBinary, 20), ftBlob, 10, Is<TBlobField>()},
      {Field("FmtMemo", FieldType::kFmtMemo, 20), ftFmtMemo, 10, Is<TMemoField>()},
      {Field("OLE", FieldType::kOle, 20), ftParadoxOle, 10, Is<TBlobField>()},
      {Field("Graphic", FieldType::kGraphic, 11), ftGraphic, 1, Is<TGraphicField>()},
      {Field("Time", FieldType::kTime), ftTime, 0, Is<TTimeField>()},
      {Field("Timestamp", FieldType::kTimestamp), ftDateTime, 0, Is<TDateTimeField>()},
      {Field("AutoInc", FieldType::kAutoInc), ftAutoInc, 0, Is<TAutoIncField>()},
      {Field("BCD", FieldType::kBcd, 2), ftBCD, 2, Is<TBCDField>()},
      {Field("Bytes", FieldType::kBytes, 8), ftBytes, 8, Is<TBytesField>()},
  };
  return cases;
}

TEST_F(FieldDefsTest, EveryEngineTypeHasItsTypeSizeAndFieldClass) {
  std::vector<pdx::FieldDef> defs;
  for (const TypeCase& c : TypeCases()) defs.push_back(c.def);
  test::MakeTable(dir(), "ALL.DB", defs, 0);

  TTable table;
  table.SetDatabaseName(test::kAlias);
  table.SetTableType(ttParadox);
  // The file was made as ALL.DB, so the lower case also checks that the name is found whatever its
  // case.
  table.SetTableName("all.db");
  table.Open();
  // These two must stop the test on a mismatch, because the loop uses the same index for the
  // definitions, the fields and the cases.
  ASSERT_EQ(table.FieldDefs().Count(), static_cast<int>(TypeCases().size()));
  ASSERT_EQ(table.FieldCount(), static_cast<int>(TypeCases().size()));
  for (int i = 0; i < table.FieldDefs().Count(); ++i) {
    const TypeCase& c = TypeCases()[static_cast<size_t>(i)];
    SCOPED_TRACE(c.def.name);
    const TFieldDef& d = table.FieldDefs()[i];
    EXPECT_EQ(d.Name(), c.def.name);
    EXPECT_EQ(d.DataType(), c.type) << FieldTypeName(d.DataType());
    EXPECT_EQ(d.Size(), c.size);
    EXPECT_EQ(d.FieldNo(), i + 1);

    TField* f = table.Fields(i);
    EXPECT_EQ(f->FieldName(), c.def.name);
    EXPECT_EQ(f->DataType(), c.type);
    EXPECT_EQ(f->Size(), c.size);
    EXPECT_EQ(f->FieldKind(), fkData);
    EXPECT_TRUE(c.is_class(f));
  }
  // Reached as a TBlobField, the field still reports the graphic kind and not the general ftBlob.
  EXPECT_EQ(dynamic_cast<TBlobField*>(table.FieldByName("Graphic"))->BlobType(), ftGraphic);
}

TEST_F(FieldDefsTest, UpdateReadsAClosedTable) {
  test::MakeTable(dir(), "BOOKS.DB",
                  {Field("ID", FieldType::kLong), Field("Title", FieldType::kAlpha, 120)}, 1);
  TTable table;
  table.SetDatabaseName(test::kAlias);
  table.SetTableName("books.DB");
  EXPECT_EQ(table.FieldDefs().Count(), 0);
  // The list is empty until Update reads it from the file. That does not open the table, as the
  // last check shows.
  table.FieldDefs().Update();
  ASSERT_EQ(table.FieldDefs().Count(), 2);
  EXPECT_EQ(table.FieldDefs().Find("title").Size(), 120);
  EXPECT_TRUE(
      test::RaisesDbError([&] { table.FieldDefs().Find("Author"); }, "Field 'Author' not found"));
  EXPECT_FALSE(table.Active());
}

TEST(IndexOptionsTest, MemberNIsBitN) {
  // Primary and unique are bits 0 and 1, hence 3; case-insensitive is bit 3, hence 8. The next
  // three share bits 2, 4 and 5.
  EXPECT_EQ((TIndexOptions{ixPrimary, ixUnique}).Bits(), 3u);
  EXPECT_EQ((TIndexOptions{ixCaseInsensitive}).Bits(), 8u);
  EXPECT_EQ((TIndexOptions{ixDescending, ixExpression, ixNonMaintained}).Bits(), 4u + 16u + 32u);
  TIndexOptions o = TIndexOptions::FromBits(3);
  EXPECT_TRUE(o.Contains(ixPrimary));
  EXPECT_TRUE(o.Contains(ixUnique));
  EXPECT_FALSE(o.Contains(ixCaseInsensitive));
}

}  // namespace
}  // namespace db
