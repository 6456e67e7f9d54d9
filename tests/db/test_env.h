// Small fixtures for the data-access tests: a temporary catalogue directory
// reached through an alias (an alias configuration written beside it, named
// by PDX_CONFIG), tables made and read with the engine, and checks of the
// layer's error messages.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/field.h"
#include "tests/support/catalogue_dir.h"
#include "tests/support/engine_util.h"

namespace db::test {

inline constexpr const char* kAlias = "TestDB";

// A fresh directory holding the tables, reached through the alias kAlias;
// the configuration is a file of its own, so that the directory holds
// tables only.
class Catalogue : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& dir() const { return catalogue_->dir(); }
  // Rewrites the alias configuration with `text`.
  void WriteConfig(const std::string& text) const { catalogue_->WriteConfig(text); }

 private:
  std::unique_ptr<pdx::test::CatalogueDir> catalogue_;
};

pdx::FieldDef Field(const std::string& name, pdx::FieldType type, int size = 0);

// Makes a table and appends `records`.
void MakeTable(const std::string& dir, const std::string& name,
               const std::vector<pdx::FieldDef>& fields, int key_fields,
               const std::vector<pdx::Record>& records = {});
// Every record of the table, in the table's order.
using pdx::test::ReadAll;

pdx::Value Int(int64_t v);
pdx::Value Str(const std::string& s);  // "" is NULL
pdx::Value Bool(bool v);
inline pdx::Value Null() {
  return pdx::Value::Null();
}

// Success when `f` raises EDatabaseError with exactly `message`.
testing::AssertionResult RaisesDbError(const std::function<void()>& f, const std::string& message);

}  // namespace db::test
