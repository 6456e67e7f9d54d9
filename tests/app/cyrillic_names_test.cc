// A catalogue whose directory and table are named in Cyrillic, as the window
// meets it: the check makes the table under the name the engine shell finds
// (the file system's UTF-8), and an error naming one of its files shows the
// path as the directory spells it.
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/engine/index.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "tests/app/app_test_util.h"

namespace {

namespace fs = std::filesystem;
using app_test::AppTest;
using text::A;

class CyrillicNamesTest : public AppTest {};

TEST_F(CyrillicNamesTest, CheckMakesTheTableAndErrorsShowThePathAsItIs) {
  const std::string catalogue = dir_ + "/каталог";
  fs::create_directory(catalogue);
  WriteFile("pdx.conf", "[BooksDB]\nTYPE=STANDARD\nPATH=" + catalogue + "\n");
  WriteFile("bookdb.ini",
            app_test::Description({{A("КНИГИ.DB"),
                                    A("Книги"),
                                    {{"ID", "Integer", "", true}, {A("Название"), "String", "40"}},
                                    {A("ПоНазванию=Название")}}}));
  ClickCheck();
  ASSERT_TRUE(boxes_.empty()) << text::Cp1251ToUtf8(boxes_[0].text);
  EXPECT_EQ(Status(), "Ok.");
  ASSERT_TRUE(fs::exists(catalogue + "/КНИГИ.DB"));
  {
    auto t = pdx::Table::Open(catalogue, "книги", false);
    ASSERT_EQ(t->fields().size(), 2u);
    EXPECT_EQ(t->fields()[1].name, A("Название"));
    const std::vector<pdx::IndexDef> indexes = pdx::ListIndexes(catalogue, t->name());
    ASSERT_EQ(indexes.size(), 2u);  // the primary key, then the secondary index
    EXPECT_EQ(indexes[1].name, A("ПоНазванию"));
  }
  // A second check finds the table it made: nothing to create or alter.
  ClickCheck();
  ASSERT_TRUE(boxes_.empty()) << text::Cp1251ToUtf8(boxes_[0].text);

  // Cut inside its header, the table stops the check with the engine's
  // message, which names the file by its path.
  fs::resize_file(catalogue + "/КНИГИ.DB", 0x40);
  ClickCheck();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kError);
  const std::string shown = text::Cp1251ToUtf8(boxes_[0].text);
  EXPECT_EQ(shown.rfind(catalogue + "/КНИГИ.DB: ", 0), 0u) << shown;
}

}  // namespace
