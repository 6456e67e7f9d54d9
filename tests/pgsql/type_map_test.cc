// The type mapping: every Paradox field type through a real server and back,
// the fields the server's own types become, and the values that do not fit.
#include "platform/pgsql/type_map.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/engine/error.h"
#include "platform/text/cp1251.h"
#include "tests/pgsql/pg_fixture.h"
#include "tests/support/engine_util.h"

namespace pgsql {
namespace {

using pdx::FieldDef;
using pdx::FieldType;
using pdx::test::Field;

// Records hold text in cp1251 and the mapping takes and gives UTF-8, so values of these three
// types are converted on the way out and on the way back. Other types pass unchanged: a graphic or
// a byte field holds raw bytes, which a conversion would alter.
bool IsText(FieldType t) {
  return t == FieldType::kAlpha || t == FieldType::kMemo || t == FieldType::kFmtMemo;
}

using TypeMapServerTest = ServerTest;

// A table of every field type made from the mapping, filled with records
// of every kind of value (NULLs, Cyrillic text, BLOBs of each size) by
// COPY, reads back as the same fields and the same values.
TEST_F(TypeMapServerTest, EveryFieldTypeGoesThereAndBack) {
  // One order of fields serves the whole test: table columns, COPY fields, attnum order and the
  // columns of SELECT * are paired by position, not by name.
  const std::vector<FieldDef> fields = pdx::test::AllTypeFields();
  std::string create = "CREATE TABLE t (";
  for (size_t k = 0; k < fields.size(); ++k) {
    create +=
        (k ? ", " : "") + db_->QuoteIdentifier(fields[k].name) + " " + PostgresqlType(fields[k]);
  }
  db_->Exec(create + ")");
  // The column comment carries what the server type loses: text alone reads back as a memo of size
  // 10, text with "paradox F20" as a formatted memo of size 20. It is put between plain quotes
  // without escaping, so ParadoxComment must not return an apostrophe.
  for (const FieldDef& f : fields) {
    db_->Exec("COMMENT ON COLUMN t." + db_->QuoteIdentifier(f.name) + " IS " + "'" +
              ParadoxComment(f) + "'");
  }
  std::vector<pdx::Record> records;
  std::string data;
  for (int n = 0; n < 16; ++n) {
    pdx::Record r = pdx::test::AllTypeRecord(n);
    // Runs from 1 to 16 in the order the records are made, and is set before the record is kept,
    // so that the value sent and the value expected are the same.
    r[pdx::test::kAllTypesAutoInc] = pdx::Value::Int(n + 1);
    records.push_back(r);
    for (size_t k = 0; k < fields.size(); ++k) {
      // A copy, because records must keep the cp1251 text for the comparison at the end.
      pdx::Value v = r[k];
      if (IsText(fields[k].type) && !v.null) v.s = text::Cp1251ToUtf8(v.s);
      AppendCopyField(&data, ToPostgresqlText(fields[k], v));
      // A tab parts two fields and a newline ends the row. The same characters inside a value are
      // escaped by AppendCopyField, so they do not split it.
      data += k + 1 < fields.size() ? '\t' : '\n';
    }
  }
  db_->CopyIn("COPY t FROM STDIN");
  db_->CopyData(data);
  db_->EndCopy();

  // format_type with the type modifier gives the spelling the mapping reads, such as character
  // varying(40); without the modifier the length would be lost. attnum > 0 leaves out the system
  // columns, and coalesce spares the code a NULL where a column has no comment.
  Result columns = db_->Exec(
      "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attidentity <> '', "
      "coalesce(col_description(a.attrelid, a.attnum), '') FROM pg_attribute a "
      "WHERE a.attrelid = 't'::regclass AND a.attnum > 0 ORDER BY a.attnum");
  ASSERT_EQ(columns.rows(), static_cast<int>(fields.size()));
  std::vector<FieldDef> back;
  for (int k = 0; k < columns.rows(); ++k) {
    SCOPED_TRACE(fields[static_cast<size_t>(k)].name);
    std::optional<FieldDef> f = FieldFromPostgresql(columns.text(k, 0), columns.text(k, 1),
                                                    columns.text(k, 2) == "t", columns.text(k, 3));
    // Stops the test, since f is dereferenced next and a gap in back would shift the fields after
    // it.
    ASSERT_TRUE(f.has_value()) << columns.text(k, 1);
    EXPECT_EQ(f->name, fields[static_cast<size_t>(k)].name);
    EXPECT_EQ(f->type, fields[static_cast<size_t>(k)].type);
    EXPECT_EQ(f->size, fields[static_cast<size_t>(k)].size);
    back.push_back(*f);
  }
  Result rows = db_->Exec("SELECT * FROM t ORDER BY \"Id\"");
  ASSERT_EQ(rows.rows(), static_cast<int>(records.size()));
  for (int n = 0; n < rows.rows(); ++n) {
    for (size_t k = 0; k < back.size(); ++k) {
      SCOPED_TRACE("record " + std::to_string(n) + ", field " + back[k].name);
      // Decoded with the field read from the server, not the original, so the way back rests on
      // what the server stored. Row n is compared with record n, so ordering by "Id" must give the
      // order in which the records were made.
      pdx::Value v = FromPostgresqlText(back[k], rows.at(n, static_cast<int>(k)));
      if (IsText(back[k].type) && !v.null) v.s = text::Utf8ToCp1251(v.s);
      EXPECT_EQ(v, records[static_cast<size_t>(n)][k]);
    }
  }
}

// Needs no server. Limits are tried from both sides: 255 characters is still an Alpha, 256 becomes
// a memo; numeric(32,2) is a Bcd with 2 decimals, numeric(40,2) has no field. A comment counts
// where it agrees with the server type: "paradox G15" makes a bytea a Graphic of size 15, while
// "paradox B10" on a text column is passed over.
TEST(TypeMapTest, ServerTypesBecomeFields) {
  struct Case {
    const char* server_type;
    bool identity;
    const char* comment;
    std::optional<FieldDef> field;
  };
  // clang-format off
  const Case cases[] = {
      {"character varying(40)", false, "", Field("c", FieldType::kAlpha, 40)},
      {"character(5)", false, "", Field("c", FieldType::kAlpha, 5)},
      {"character varying(255)", false, "", Field("c", FieldType::kAlpha, 255)},
      {"character varying(256)", false, "", Field("c", FieldType::kMemo, 10)},
      {"character varying", false, "", Field("c", FieldType::kMemo, 10)},
      {"text", false, "", Field("c", FieldType::kMemo, 10)},
      {"text", false, "paradox F20", Field("c", FieldType::kFmtMemo, 20)},
      {"bytea", false, "paradox G15", Field("c", FieldType::kGraphic, 15)},
      {"bytea", false, "paradox Y6", Field("c", FieldType::kBytes, 6)},
      {"bytea", false, "", Field("c", FieldType::kBinary, 10)},
      {"integer", false, "paradox F20", Field("c", FieldType::kLong, 4)},  // disagrees: ignored
      {"text", false, "paradox B10", Field("c", FieldType::kMemo, 10)},    // disagrees: ignored
      {"bytea", false, "paradox Bx", Field("c", FieldType::kBinary, 10)},  // no size: ignored
      {"integer", true, "", Field("c", FieldType::kAutoInc, 4)},
      {"smallint", false, "", Field("c", FieldType::kShort, 2)},
      {"bigint", false, "", Field("c", FieldType::kBcd, 0)},
      {"real", false, "", Field("c", FieldType::kNumber, 8)},
      {"double precision", false, "", Field("c", FieldType::kNumber, 8)},
      {"numeric", false, "", Field("c", FieldType::kMoney, 8)},
      {"numeric(32,2)", false, "", Field("c", FieldType::kBcd, 2)},
      {"numeric(10)", false, "", Field("c", FieldType::kBcd, 0)},
      {"numeric(40,2)", false, "", std::nullopt},
      {"boolean", false, "", Field("c", FieldType::kLogical, 1)},
      {"date", false, "", Field("c", FieldType::kDate, 4)},
      {"time(3) without time zone", false, "", Field("c", FieldType::kTime, 4)},
      {"time without time zone", false, "", Field("c", FieldType::kTime, 4)},
      {"timestamp(3) without time zone", false, "", Field("c", FieldType::kTimestamp, 8)},
      {"timestamp with time zone", false, "", std::nullopt},
      {"json", false, "", std::nullopt},
      {"integer[]", false, "", std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server_type) + " / " + c.comment);
    std::optional<FieldDef> f = FieldFromPostgresql("c", c.server_type, c.identity, c.comment);
    // Past this line f and c.field are both set or both empty, so the one test of f below covers
    // both dereferences.
    ASSERT_EQ(f.has_value(), c.field.has_value());
    if (!f) continue;
    EXPECT_EQ(f->type, c.field->type);
    EXPECT_EQ(f->size, c.field->size);
  }
}

// A SQLite column declared as the mapping declares it gets its Paradox type
// back; one declared otherwise, the type of its affinity.
TEST(TypeMapTest, SqliteDeclaredTypesBecomeFields) {
  for (const FieldDef& f : pdx::test::AllTypeFields()) {
    SCOPED_TRACE(SqliteType(f));
    FieldDef back = FieldFromSqlite(f.name, SqliteType(f));
    EXPECT_EQ(back.type, f.type);
    EXPECT_EQ(back.size, f.size);
  }
  struct Case {
    const char* declared;
    FieldDef field;
  };
  // Size 12 fits an Alpha, while 300 is over 255 and becomes a memo. Names the mapping does not
  // declare go by SQLite's affinity rules: BIGINT contains INT, CLOB is text, and NUMERIC(10,2)
  // becomes a Number that does not keep the scale.
  const Case cases[] = {
      {"varchar(12)", Field("c", FieldType::kAlpha, 12)},
      {"BIGINT", Field("c", FieldType::kLong, 4)},
      {"NVARCHAR(300)", Field("c", FieldType::kMemo, 10)},
      {"CLOB", Field("c", FieldType::kMemo, 10)},
      {"", Field("c", FieldType::kBinary, 10)},
      {"BLOB", Field("c", FieldType::kBinary, 10)},
      {"REAL", Field("c", FieldType::kNumber, 8)},
      {"NUMERIC(10,2)", Field("c", FieldType::kNumber, 8)},
      {"MEMO TEXT", Field("c", FieldType::kMemo, 10)},  // no size: by affinity
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    FieldDef f = FieldFromSqlite("c", c.declared);
    EXPECT_EQ(f.type, c.field.type);
    EXPECT_EQ(f.size, c.field.size);
  }
}

TEST(TypeMapTest, ValuesTheOtherSideCannotHoldAreRefused) {
  struct Case {
    const char* name;
    FieldDef field;
    pdx::Value value;
    std::string message;
  };
  // Day 1 is 1 January of year 1, so 0 is 31 December of the year before and -5 is 26 December,
  // printed as 0000-12-26. 86400000 is 24 * 60 * 60 * 1000, the first millisecond past the day.
  // The memo text is built with its length, 3, because a plain literal would end at the NUL.
  const Case cases[] = {
      {"date before year 1", Field("Born", FieldType::kDate, 4), pdx::Value::Int(-5),
       "field Born: '0000-12-26' is before the year 1"},
      {"NUL in a memo", Field("Notes", FieldType::kMemo, 10),
       pdx::Value::Str(std::string("a\0b", 3)), "field Notes: the text holds a NUL character"},
      {"time past the day", Field("At", FieldType::kTime, 4), pdx::Value::Int(86400000),
       "field At: '24:00:00' is not a time of day"},
      {"money not finite", Field("Price", FieldType::kMoney, 8), pdx::Value::Double(INFINITY),
       "field Price: 'inf' is not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(pdx::test::RaisesExactly([&] { ToPostgresqlText(c.field, c.value); },
                                         pdx::ErrorKind::kInvalid, c.message));
  }
}

TEST(TypeMapTest, ServerValuesThatDoNotFitTheFieldAreRefused) {
  struct Case {
    const char* name;
    FieldDef field;
    std::string text;
    std::string message;
  };
  // A server column can hold more than the field, and such a value must raise an error rather than
  // be rounded or cut. 0.0005 s is half a millisecond; PostgreSQL takes 24:00:00 as a time;
  // \x010203 is three bytes for a size of 2; 40000 is over 32767, the 16-bit limit; 1 with 400
  // zeros is over the largest double, about 1.8e308.
  const Case cases[] = {
      {"finer than ms", Field("At", FieldType::kTime, 4), "12:00:00.0005",
       "field At: '12:00:00.0005' is finer than milliseconds"},
      {"24:00", Field("At", FieldType::kTime, 4), "24:00:00",
       "field At: '24:00:00' is not a valid Time value"},
      {"BC date", Field("Born", FieldType::kDate, 4), "0044-03-15 BC",
       "field Born: '0044-03-15 BC' is not a valid Date value"},
      {"bytes wider", Field("Raw", FieldType::kBytes, 2), "\\x010203",
       "field Raw: 3 bytes are wider than the field (2)"},
      {"smallint range", Field("Count", FieldType::kShort, 2), "40000",
       "field Count: '40000' does not fit the field"},
      {"money too large", Field("Price", FieldType::kMoney, 8), "1" + std::string(400, '0'),
       "field Price: '1" + std::string(400, '0') + "' is not a valid Money value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(pdx::test::RaisesExactly([&] { FromPostgresqlText(c.field, c.text); },
                                         pdx::ErrorKind::kInvalid, c.message));
  }
  // Fractions the server shortens read back as milliseconds.
  FieldDef at = Field("At", FieldType::kTime, 4);
  // The digits count from the point: .5 is 500 milliseconds, not 5.
  EXPECT_EQ(FromPostgresqlText(at, std::string("01:02:03.5")), pdx::test::Time(1, 2, 3, 500));
  // Six digits pass here because those after the third are zeros; .0005 above is refused for its
  // fourth digit.
  EXPECT_EQ(FromPostgresqlText(at, std::string("01:02:03.120000")), pdx::test::Time(1, 2, 3, 120));
}

}  // namespace
}  // namespace pgsql
