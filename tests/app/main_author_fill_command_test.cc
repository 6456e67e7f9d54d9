// The main-author fill as the window runs it (Button1, after a check): the
// values it writes, the final message, and the window afterwards.
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "tests/app/app_test_util.h"

namespace {

using app_test::AppTest;
using app_test::ReadTable;
using text::A;

const char kFinalMessage[] =
    "Вроде бы все. Нобходимо проверить книги содержащие от 1 до 3 авторов.";

class FillCommandTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    MakeDemoCatalogue();
    ClickCheck();
    ASSERT_TRUE(boxes_.empty());
    ASSERT_TRUE(form_->Button1->isEnabled());
    form_->statuses_.clear();
  }
};

TEST_F(FillCommandTest, WritesMainAuthorsAndEndsWithItsMessage) {
  ClickFill();

  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kMessage);
  EXPECT_EQ(boxes_[0].text, A(kFinalMessage));
  EXPECT_EQ(form_->ProgressBar1->value(), 0);
  EXPECT_EQ(form_->ProgressBar1->maximum(), 10);
  // Every title in turn, in the books' key order; the last stays shown.
  ASSERT_EQ(form_->statuses_.size(), 10u);
  EXPECT_EQ(form_->statuses_.front(), A("Война и мир"));
  EXPECT_EQ(Status(), A("Мёртвые души"));
  for (const db::TTable* t : {form_->tblBooks, form_->tblCrBooks, form_->tblAuthors}) {
    SCOPED_TRACE(t->TableName());
    EXPECT_FALSE(t->Active());
  }
  EXPECT_TRUE(form_->Button1->isEnabled());
  EXPECT_TRUE(form_->Button3->isEnabled());

  struct Case {
    const char* title;
    const char* main_author;
  };
  const Case cases[] = {
      {"Война и мир", "Толстой Л.Н."},
      {"Преступление и наказание", "Достоевский Ф.М."},  // the kind "2" link is not counted
      {"Двенадцать стульев", "Ильф И.,Петров Е."},
      {"Пикник на обочине", "Стругацкий А.Н.,Стругацкий Б.Н."},
      {"Русские повести XIX века", "Сборник"},  // four authors
      {"Мастер и Маргарита", "Булгаков М.А."},
      {"Словарь без автора", ""},
      {"Избранное", ""},  // its one author is not in the authors table
      {"Ревизор", "Гоголь Н.В."},
      {"Мёртвые души", "Гоголь Н.В."},
  };
  const app_test::TableContents books = ReadTable(dir_, "books.DB");
  std::map<std::string, std::string> written;
  const std::vector<std::string> titles = books.Texts("Title");
  const std::vector<std::string> main_authors = books.Texts("MainAuthor");
  for (size_t r = 0; r < titles.size(); ++r) written[titles[r]] = main_authors[r];
  ASSERT_EQ(written.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(written[A(c.title)], A(c.main_author));
  }

  // The links marked main: those of kind "1" of books with at most three.
  const app_test::TableContents links = ReadTable(dir_, "CR_AUTHORS.DB");
  std::map<std::tuple<int64_t, int64_t, std::string>, bool> main;
  for (const pdx::Record& r : links.rows) {
    main[{r[links.Field("ID")].i, r[links.Field("AuthorID")].i, r[links.Field("Type")].s}] =
        !r[links.Field("Main")].null && r[links.Field("Main")].i != 0;
  }
  struct LinkCase {
    int book, author;
    const char* type;
    bool main;
  };
  const LinkCase link_cases[] = {
      {1, 1, "1", true},  {2, 2, "1", true},  {2, 3, "2", false}, {3, 7, "1", true},
      {3, 8, "1", true},  {4, 6, "3", false}, {5, 3, "1", false}, {5, 1, "1", false},
      {8, 11, "1", true},  // marked although its author is missing
      {9, 4, "2", false},
  };
  for (const LinkCase& c : link_cases) {
    SCOPED_TRACE(std::to_string(c.book) + "/" + std::to_string(c.author) + "/" + c.type);
    auto it = main.find({c.book, c.author, c.type});
    ASSERT_NE(it, main.end());
    EXPECT_EQ(it->second, c.main);
  }
}

// A second fill passes over the books the first one filled: nothing
// changes, and it ends the same way.
TEST_F(FillCommandTest, SecondFillChangesNothingAndEndsTheSameWay) {
  ClickFill();
  const app_test::TableContents books = ReadTable(dir_, "books.DB");
  boxes_.clear();
  ClickFill();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, A(kFinalMessage));
  EXPECT_EQ(ReadTable(dir_, "books.DB").rows, books.rows);
  EXPECT_EQ(form_->ProgressBar1->value(), 0);
  EXPECT_EQ(Status(), A("Мёртвые души"));
}

// A fill that ends with an error shows it and no final message; the fill
// stays enabled, and the check can still be run.
TEST_F(FillCommandTest, FillEndingInAnErrorShowsItAndKeepsTheCommands) {
  std::filesystem::remove("authors.DB");
  ClickFill();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kError);
  EXPECT_NE(boxes_[0].text.find("authors.DB"), std::string::npos) << boxes_[0].text;
  EXPECT_EQ(Status(), "Ok.");
  EXPECT_TRUE(form_->Button1->isEnabled());
  EXPECT_TRUE(form_->Button3->isEnabled());
}

// After a fill that ended with an error on its way the catalogue tables stay
// open, so that a new fill goes on where it stopped.  A check then cannot
// take books.DB; it says that this program holds it and what to do.
TEST_F(FillCommandTest, CheckAfterAFailedFillSaysTheTablesAreOpenHere) {
  // The tables open, and the fill stops at the fourth book.
  form_->on_status_ = [this](const std::string&) {
    if (form_->statuses_.size() == 4) throw std::runtime_error("stopped at the fourth book");
  };
  ClickFill();
  form_->on_status_ = nullptr;
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "stopped at the fourth book");
  ASSERT_TRUE(form_->tblBooks->Active());

  boxes_.clear();
  ClickCheck();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kError);
  EXPECT_EQ(boxes_[0].text,
            dir_ + "/books.DB: table is busy (it is open in this program): " +
                A("the main-author fill that ended with an error keeps the catalogue tables "
                  "open. Run \"Обновить данные\" again to let it finish, or restart the "
                  "program; then run the structure check again."));
  EXPECT_TRUE(form_->tblBooks->Active());
}

// A fill that an error ends midway: what it posted before the error reaches
// the files when the command ends, though the tables stay open and no
// further change comes.
TEST_F(FillCommandTest, WhatAFillPostedBeforeAnErrorIsWrittenWhenTheCommandEnds) {
  form_->tblBooks->SetWriteDelay(std::chrono::hours(1));
  form_->tblCrBooks->SetWriteDelay(std::chrono::hours(1));
  form_->on_status_ = [this](const std::string&) {
    if (form_->statuses_.size() == 4) throw std::runtime_error("stopped at the fourth book");
  };
  ClickFill();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "stopped at the fourth book");
  EXPECT_TRUE(form_->tblBooks->Active());
  const app_test::TableContents books = ReadTable(dir_, "books.DB");
  std::map<std::string, std::string> written;
  const std::vector<std::string> titles = books.Texts("Title");
  const std::vector<std::string> main_authors = books.Texts("MainAuthor");
  for (size_t r = 0; r < titles.size(); ++r) written[titles[r]] = main_authors[r];
  EXPECT_EQ(written[A("Война и мир")], A("Толстой Л.Н."));
  EXPECT_EQ(written[A("Двенадцать стульев")], A("Ильф И.,Петров Е."));
  EXPECT_EQ(written[A("Пикник на обочине")], "");
}

}  // namespace
