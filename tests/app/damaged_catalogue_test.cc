// A catalogue with a damaged table, and hostile description and alias
// configuration files, as the window meets them: the check and the fill end
// in the error report with the engine's message naming the file and the
// fault, the damaged files stay as they were, and the window goes on (a
// check on the mended catalogue completes).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/engine/check.h"
#include "platform/engine/error.h"
#include "platform/engine/table.h"
#include "tests/app/app_test_util.h"
#include "tests/support/bytes.h"

namespace {

namespace fs = std::filesystem;
using app_test::AppTest;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The entries of `dir` whose names start with `stem` + ".", with their bytes
// ("<fifo>" for a FIFO).
std::map<std::string, std::string> Family(const std::string& dir, const std::string& stem) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(stem + ".", 0) != 0) continue;
    out[name] = e.is_fifo() ? "<fifo>" : ReadBytes(e.path().string());
  }
  return out;
}

struct DamageCase {
  const char* name;
  const char* table;  // as the demo catalogue spells it
  // Damages the file at the path given.
  std::function<void(const std::string& path)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

// Rewrites the file with `patch` applied to its bytes.
std::function<void(const std::string&)> Patched(std::function<void(std::string*)> patch) {
  return [patch](const std::string& path) {
    std::string bytes = ReadBytes(path);
    patch(&bytes);
    WriteBytes(path, bytes);
  };
}

// The message the engine gives for the table: the open's error, else the
// verification's, which names the command that repairs the table.
std::string EngineMessage(const std::string& dir, const std::string& table) {
  try {
    pdx::Table::Open(dir, table, false);
    pdx::VerifyTable(dir, table);
  } catch (const pdx::EngineError& e) {
    return e.what();
  }
  return "";
}

class DamagedCatalogueTest : public AppTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedCatalogueTest, CheckAndFillShowTheMessageAndTheWindowGoesOn) {
  const DamageCase& c = GetParam();
  MakeDemoCatalogue();
  ClickCheck();
  ASSERT_TRUE(boxes_.empty());
  const std::string path = dir_ + "/" + c.table;
  const std::string stem = fs::path(c.table).stem().string();
  const std::string good = ReadBytes(path);
  c.damage(path);
  const std::map<std::string, std::string> before = Family(dir_, stem);
  const std::string message = EngineMessage(dir_, c.table);
  ASSERT_NE(message.find(path + ": "), std::string::npos) << message;

  boxes_.clear();
  ClickCheck();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kError);
  EXPECT_EQ(boxes_[0].text, message);

  // The fill refuses the same tables with the same message: it opens them
  // for writing, and the open verifies them.
  boxes_.clear();
  ClickFill();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kError);
  EXPECT_EQ(boxes_[0].text, message);
  EXPECT_TRUE(Family(dir_, stem) == before) << "the damaged table's files changed";
  EXPECT_TRUE(form_->Button1->isEnabled());
  EXPECT_TRUE(form_->Button3->isEnabled());

  // Mended, the catalogue goes through a check again.
  fs::remove(path);
  WriteBytes(path, good);
  boxes_.clear();
  ClickCheck();
  EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
  EXPECT_EQ(Status(), "Ok.");
}

// The demo's books.DB: a 2048-byte header, then one block of 16 KiB with
// its 10 books.
constexpr size_t kBooksBlock1 = 2048;

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedCatalogueTest,
    testing::Values(
        DamageCase{"books_empty", "books.DB", Patched([](std::string* b) { b->clear(); })},
        DamageCase{"books_cut_inside_its_header", "books.DB",
                   Patched([](std::string* b) { b->resize(0x100); })},
        DamageCase{"books_header_scribbled", "books.DB", Patched([](std::string* b) {
                     std::fill(b->begin() + 4, b->begin() + 0x58, '\xC3');
                   })},
        DamageCase{"books_record_size_65535", "books.DB",
                   Patched([](std::string* b) { pdx::test::PutU16(b->data(), 65535); })},
        DamageCase{"books_a_fifo", "books.DB",
                   [](const std::string& path) {
                     fs::remove(path);
                     ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
                   }},
        DamageCase{"authors_links_cut_inside_its_header", "CR_AUTHORS.DB",
                   Patched([](std::string* b) { b->resize(0x200); })},
        DamageCase{"authors_links_field_count_0", "CR_AUTHORS.DB",
                   Patched([](std::string* b) { pdx::test::PutU16(b->data() + 0x21, 0); })},
        DamageCase{"books_first_block_pointer_0", "books.DB",
                   Patched([](std::string* b) { pdx::test::PutU16(b->data() + 0x0E, 0); })},
        DamageCase{"books_cut_inside_its_data_block", "books.DB",
                   Patched([](std::string* b) { b->resize(2600); })},
        DamageCase{"books_record_count_4_billion", "books.DB", Patched([](std::string* b) {
                     pdx::test::PutU32(b->data() + 0x06, 4000000000u);
                   })},
        DamageCase{"books_chain_loops", "books.DB", Patched([](std::string* b) {
                     pdx::test::PutU16(b->data() + kBooksBlock1, 1);
                   })}),
    [](const testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// A description file or an alias configuration that is no regular file, or
// is larger than any real one: the check ends at once with a message naming
// the file, and the catalogue is not touched.
struct HostileCase {
  const char* name;
  const char* file;  // "bookdb.ini" or "pdx.conf"
  std::function<void(const std::string& path)> make;
  std::string detail;  // the message after the file's path
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileFileTest : public AppTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileFileTest, CheckEndsWithAMessageAndTouchesNothing) {
  const HostileCase& c = GetParam();
  MakeDemoCatalogue();
  std::map<std::string, std::string> before;
  for (const char* stem : {"books", "CR_AUTHORS", "authors"}) before.merge(Family(dir_, stem));
  const std::string path = dir_ + "/" + c.file;
  fs::remove(path);
  c.make(path);
  ClickCheck();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, ui::MessageKind::kError);
  EXPECT_EQ(boxes_[0].text, (c.detail.rfind("Cannot", 0) == 0 ? "" : path + ": ") + c.detail);
  std::map<std::string, std::string> after;
  for (const char* stem : {"books", "CR_AUTHORS", "authors"}) after.merge(Family(dir_, stem));
  EXPECT_TRUE(after == before) << "the catalogue changed";
  EXPECT_EQ(EntriesStartingWith("TmpBase"), std::vector<std::string>{});
  EXPECT_TRUE(form_->Button3->isEnabled());
}

void MakeFifo(const std::string& path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
}
void LinkToDevZero(const std::string& path) {
  fs::create_symlink("/dev/zero", path);
}
void MakeOversized(const std::string& path) {
  WriteBytes(path, "");
  fs::resize_file(path, (16u << 20) + 1);
}

std::string DescriptionRefusal(const std::string& why) {
  return "Cannot open file bookdb.ini: " + why;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileFileTest,
    testing::Values(
        HostileCase{"description_a_fifo", "bookdb.ini", MakeFifo,
                    DescriptionRefusal("not a regular file")},
        HostileCase{"description_dev_zero", "bookdb.ini", LinkToDevZero,
                    DescriptionRefusal("not a regular file")},
        HostileCase{"description_oversized", "bookdb.ini", MakeOversized,
                    DescriptionRefusal("file too large (16777217 bytes, at most 16777216)")},
        HostileCase{"alias_configuration_a_fifo", "pdx.conf", MakeFifo,
                    "cannot open: not a regular file"},
        HostileCase{"alias_configuration_dev_zero", "pdx.conf", LinkToDevZero,
                    "cannot open: not a regular file"},
        HostileCase{"alias_configuration_oversized", "pdx.conf", MakeOversized,
                    "alias configuration too large (16777217 bytes, at most 16777216)"}),
    [](const testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

}  // namespace
