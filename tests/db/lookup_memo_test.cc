// Lookups by a whole-number key, many of them (as the main-author fill makes
// for each link): once they are many, the table answers them from a memo of
// its values read whole.  The answers are those a lookup through the key
// gives: for keys in gaps, before and after the table, for empty values, and
// after changes made through the table.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/db/table.h"
#include "tests/db/test_env.h"

namespace db {
namespace {

using pdx::FieldType;
using test::Field;
using test::Int;
using test::Null;
using test::Str;

class LookupMemoTest : public test::Catalogue {
 protected:
  // Keys 1..kKeys but every 7th missing; every 5th name empty.
  static constexpr int kKeys = 3000;
  void SetUp() override {
    test::Catalogue::SetUp();
    std::vector<pdx::Record> records;
    for (int k = 1; k <= kKeys; ++k) {
      if (k % 7 == 0) continue;
      records.push_back({Int(k), k % 5 == 0 ? Null() : Str(Name(k)), Str("x")});
    }
    test::MakeTable(dir(), "AUTHORS.DB",
                    {Field("ID", FieldType::kLong), Field("ShortName", FieldType::kAlpha, 40),
                     Field("Other", FieldType::kAlpha, 10)},
                    1, records);
    authors_.SetDatabaseName(test::kAlias);
    authors_.SetSessionName("Default");
    authors_.SetTableName("AUTHORS.DB");
  }

  static std::string Name(int k) { return "author " + std::to_string(k); }
  std::string Expected(int k) const {
    auto it = changed_.find(k);
    if (it != changed_.end()) return it->second;
    return k < 1 || k > kKeys || k % 7 == 0 || k % 5 == 0 ? "" : Name(k);
  }
  std::string Lookup(int k) { return authors_.Lookup("ID", {Variant(k)}, "ShortName").ToString(); }

  // Every key from below the first to past the last, twice over (the memo
  // is made during the first round).
  testing::AssertionResult AllAnswersRight() {
    for (int round = 0; round < 2; ++round) {
      for (int k = -2; k <= kKeys + 3; ++k) {
        if (Lookup(k) != Expected(k)) {
          return testing::AssertionFailure()
                 << "key " << k << ": \"" << Lookup(k) << "\", not \"" << Expected(k) << "\"";
        }
      }
    }
    return testing::AssertionSuccess();
  }

  TTable authors_{nullptr};
  std::map<int, std::string> changed_;
};

TEST_F(LookupMemoTest, AnswersAsTheKeyDoes) {
  authors_.Open();
  EXPECT_TRUE(AllAnswersRight());
  // Other fields are looked up through the key as before.
  EXPECT_EQ(authors_.Lookup("ID", {Variant(12)}, "Other").ToString(), "x");
  EXPECT_TRUE(AllAnswersRight());
}

TEST_F(LookupMemoTest, ChangesMadeThroughTheTableAreSeen) {
  authors_.Open();
  EXPECT_TRUE(AllAnswersRight());
  for (authors_.First(); authors_.FieldByName("ID")->AsInteger() != 11; authors_.Next()) {
  }
  authors_.Edit();
  authors_.FieldByName("ShortName")->SetAsString("renamed");
  authors_.Post();
  changed_[11] = "renamed";
  EXPECT_EQ(Lookup(11), "renamed");
  EXPECT_TRUE(AllAnswersRight());
  authors_.First();
  authors_.Delete();  // key 1
  changed_[1] = "";
  EXPECT_TRUE(AllAnswersRight());
}

TEST_F(LookupMemoTest, ReadOnlyTableIsLookedUpThroughTheKey) {
  // Another program could change it: no memo, the same answers.
  authors_.SetReadOnly(true);
  authors_.Open();
  EXPECT_TRUE(AllAnswersRight());
}

}  // namespace
}  // namespace db
