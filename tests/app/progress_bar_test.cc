// The progress bar with an empty range (minimum and maximum both 0), as a
// check of a description without tables or a fill over an empty books table
// leaves it: drawn as an empty bar, not as Qt's full, striped "busy" bar.
#include <QImage>
#include <QProgressBar>
#include <functional>
#include <ostream>
#include <string>

#include "tests/app/app_test_util.h"

namespace {

using app_test::AppTest;
using app_test::DemoDescription;
using app_test::Description;

QImage Picture(QWidget* w) {
  return w->grab().toImage();
}

// What an empty bar of the window's looks like: its range 0 to 100, at 0.
QImage EmptyBar(QProgressBar* bar) {
  const int max = bar->maximum(), value = bar->value();
  bar->setMaximum(100);
  bar->setValue(0);
  QImage empty = Picture(bar);
  bar->setMaximum(max);
  bar->setValue(value);
  return empty;
}

TEST_F(AppTest, ABarWithAnEmptyRangeIsDrawnEmpty) {
  QProgressBar* bar = form_->ProgressBar1;
  const QImage empty = EmptyBar(bar);
  // The fault the bar mends: Qt's own bar of that range is drawn otherwise.
  QProgressBar plain(form_);
  plain.setGeometry(bar->geometry());
  plain.setTextVisible(false);
  plain.setRange(0, 100);
  const QImage plain_empty = Picture(&plain);
  plain.setRange(0, 0);
  ASSERT_NE(Picture(&plain), plain_empty) << "the style draws a busy bar as an empty one";

  bar->setRange(0, 0);
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 0);
  EXPECT_EQ(Picture(bar), empty);
  // A range again is drawn as Qt draws it: half done is not empty.
  bar->setRange(0, 2);
  bar->setValue(1);
  EXPECT_NE(Picture(bar), empty);
}

// The commands that leave the range empty, through the window.
struct EmptyRangeCase {
  const char* name;
  std::function<void(AppTest*)> run;
};

class EmptyRangeAfterCommandTest : public AppTest,
                                   public testing::WithParamInterface<EmptyRangeCase> {};
void PrintTo(const EmptyRangeCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(EmptyRangeAfterCommandTest, LeavesAnEmptyBar) {
  form_->show();
  const QImage empty = EmptyBar(form_->ProgressBar1);
  WriteFile("pdx.conf", "[BooksDB]\nTYPE=STANDARD\nPATH=" + dir_ + "\n");
  GetParam().run(this);
  EXPECT_EQ(form_->ProgressBar1->maximum(), 0);
  EXPECT_EQ(form_->ProgressBar1->value(), 0);
  EXPECT_EQ(Picture(form_->ProgressBar1), empty);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EmptyRangeAfterCommandTest,
    testing::Values(EmptyRangeCase{"check_of_a_description_without_tables",
                                   [](AppTest* app) {
                                     app->WriteFile("bookdb.ini", "; no tables\r\n");
                                     app->ClickCheck();
                                     EXPECT_TRUE(app->boxes_.empty());
                                   }},
                    EmptyRangeCase{"fill_over_an_empty_books_table",
                                   [](AppTest* app) {
                                     // The check creates the three tables, empty.
                                     app->WriteFile("bookdb.ini", Description(DemoDescription()));
                                     app->ClickCheck();
                                     ASSERT_TRUE(app->boxes_.empty());
                                     app->ClickFill();
                                     ASSERT_EQ(app->boxes_.size(), 1u);  // the final message
                                   }}),
    [](const testing::TestParamInfo<EmptyRangeCase>& i) { return std::string(i.param.name); });

}  // namespace
