/*
 * Implements the fixture and helpers that the data-access tests share. Each test gets its own
 * catalogue directory, created in SetUp and removed from the fixture in TearDown, so derived
 * fixtures must call SetUp here before they use dir(). Tables are written with the engine
 * directly, which keeps the test data independent of the layer under test.
 */
#include "test_env.h"

#include "platform/db/database_error.h"
#include "platform/engine/table.h"

namespace db::test {

void Catalogue::SetUp() {
  catalogue_ = std::make_unique<pdx::test::CatalogueDir>(kAlias);
}

void Catalogue::TearDown() {
  catalogue_.reset();
}

pdx::FieldDef Field(const std::string& name, pdx::FieldType type, int size) {
  pdx::FieldDef f;
  f.name = name;
  f.type = type;
  // Zero means "use the type's usual size": kShort becomes 2, kNumber 8, and kLong falls to the
  // default of 4. Text and blob fields would also get 4, so callers pass their size.
  if (size == 0) {
    switch (type) {
      case pdx::FieldType::kShort: size = 2; break;
      case pdx::FieldType::kLogical: size = 1; break;
      case pdx::FieldType::kNumber:
      case pdx::FieldType::kMoney:
      case pdx::FieldType::kTimestamp: size = 8; break;
      default: size = 4; break;
    }
  }
  f.size = size;
  return f;
}

void MakeTable(const std::string& dir, const std::string& name,
               const std::vector<pdx::FieldDef>& fields, int key_fields,
               const std::vector<pdx::Record>& records) {
  pdx::Table::Create(dir, name, fields, key_fields);
  auto t = pdx::Table::Open(dir, name, true);
  for (const pdx::Record& r : records) t->Append(r);
  // Ends the write access, because a table still open for writing would refuse a test's own Edit.
  t->Close();
}

pdx::Value Int(int64_t v) {
  return pdx::Value::Int(v);
}
pdx::Value Str(const std::string& s) {
  return s.empty() ? pdx::Value::Null() : pdx::Value::Str(s);
}
pdx::Value Bool(bool v) {
  return pdx::Value::Bool(v);
}

testing::AssertionResult RaisesDbError(const std::function<void()>& f, const std::string& message) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    if (e.what() == message) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "raised \"" << e.what() << "\", expected \"" << message << "\"";
  } catch (const std::exception& e) {
    // An error of another type is a failure even if its text matches, so an engine error that
    // slips through the layer untranslated is noticed.
    return testing::AssertionFailure() << "raised another error: " << e.what();
  }
  return testing::AssertionFailure() << "raised nothing, expected \"" << message << "\"";
}

}  // namespace db::test
