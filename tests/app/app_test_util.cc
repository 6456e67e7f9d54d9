#include "tests/app/app_test_util.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "platform/ui/application.h"
#include "platform/ui/caption.h"

namespace app_test {

using text::A;

void RecordingForm1::SetStatus(const std::string& text) {
  TForm1::SetStatus(text);
  statuses_.push_back(text);
  if (on_status_) on_status_(text);
}

namespace {

// A field line: name in columns 1-41, type 42-51, size 53-57, key mark 62.
std::string FieldLine(const DescribedField& f) {
  std::string line = f.name;
  line.resize(41, ' ');
  line += f.type;
  line.resize(52, ' ');
  line += f.size;
  if (f.key) {
    line.resize(61, ' ');
    line += "*";
  }
  return line;
}

}  // namespace

std::string Description(const std::vector<DescribedTable>& tables) {
  std::string out = A("; Структура каталога книг") + "\r\n";
  for (const DescribedTable& t : tables) {
    std::string table_line = "Table: " + t.name;
    table_line.resize(40, ' ');
    out += table_line + "/ " + t.caption + "\r\n";
    out += "--------------------------------------------------------------\r\n";
    for (const DescribedField& f : t.fields) out += FieldLine(f) + "\r\n";
    if (!t.indexes.empty()) {
      out += "[Indexes]\r\n";
      for (const std::string& i : t.indexes) out += i + "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

std::vector<DescribedTable> DemoDescription() {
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

void PostClick(QAbstractButton* button) {
  const QPointF local = QRectF(button->rect()).center();
  const QPointF global = button->mapToGlobal(local);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QCoreApplication::postEvent(
        button, new QMouseEvent(type, local, global, Qt::LeftButton, held, Qt::NoModifier));
  }
}

void Later(QObject* context, std::function<void()> f) {
  QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
}

bool RunWithin(std::chrono::milliseconds limit) {
  bool expired = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&expired] {
    expired = true;
    ui::Application->Terminate();
  });
  watchdog.start(limit);
  ui::Application->Run();
  return !expired;
}

void AppTest::SetUp() {
  ASSERT_EQ(ui::Application->MainForm(), nullptr) << "a test left its main form behind";
  std::string pattern = testing::TempDir() + "bookdb_app_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  previous_cwd_ = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  setenv("PDX_CONFIG", (dir_ + "/pdx.conf").c_str(), /*overwrite=*/1);
  previous_hook_ =
      ui::SetMessageBoxHook([this](const ui::MessageEvent& e) { boxes_.push_back(e); });
  form_ = ui::Application->CreateForm<RecordingForm1>();
}

void AppTest::TearDown() {
  delete form_;  // with it go its tables, and the calls still queued for it
  ui::Application->ProcessMessages();
  ui::SetMessageBoxHook(std::move(previous_hook_));
  unsetenv("PDX_CONFIG");
  if (!previous_cwd_.empty()) {
    EXPECT_EQ(chdir(previous_cwd_.c_str()), 0);
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

void AppTest::MakeDemoCatalogue() {
  const std::string command = std::string(CATGEN_PATH) + " '" + dir_ + "' --demo";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void AppTest::WriteFile(const std::string& name, const std::string& text) {
  std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << name;
}

bool AppTest::Exists(const std::string& name) const {
  return std::filesystem::exists(dir_ + "/" + name);
}

std::vector<std::string> AppTest::EntriesStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  return out;
}

std::string AppTest::Status() const {
  return ui::Caption(form_->Label2);
}

int TableContents::Field(const std::string& name) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return static_cast<int>(i);
  }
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
  for (const pdx::SecondaryIndex& i : t->secondary_indexes()) c.index_names.push_back(i.def.name);
  t->Close();
  return c;
}

}  // namespace app_test
