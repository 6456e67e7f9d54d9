// The POSIX Env's scattered read: pieces filled in order, a read that goes
// past the end of the file stopping there, and more pieces than one system
// call takes.
#include "platform/engine/env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/engine_util.h"

namespace pdx {
namespace {

TEST(EnvTest, ScatteredReadFillsThePiecesUpToTheEndOfTheFile) {
  test::TempDir d;
  std::string content(1000, '\0');
  for (size_t k = 0; k < content.size(); ++k) content[k] = static_cast<char>(k * 7 + k / 256);
  const std::string path = d.File("f");
  Env::Default()->Open(path, OpenMode::kCreate)->Write(0, content);
  struct Case {
    const char* name;
    uint64_t offset;
    size_t count, each;
  };
  const Case cases[] = {
      {"within the file", 10, 4, 16},
      {"one piece", 0, 1, 1000},
      {"ends part-way into a piece", 900, 3, 64},
      {"ends on a piece's edge", 936, 2, 32},
      {"starts past the end", 1200, 2, 8},
      {"more pieces than a call takes", 3, 150, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<File> f = Env::Default()->Open(path, OpenMode::kRead);
    std::vector<std::string> pieces(c.count, std::string(c.each, '\x55'));
    std::vector<char*> bufs;
    for (std::string& p : pieces) bufs.push_back(p.data());
    const size_t got = f->ReadScattered(c.offset, bufs.data(), bufs.size(), c.each);
    const std::string want =
        c.offset >= content.size() ? "" : content.substr(c.offset, c.count * c.each);
    EXPECT_EQ(got, want.size());
    std::string read;
    for (const std::string& p : pieces) read += p;
    EXPECT_EQ(read.substr(0, got), want);
    EXPECT_EQ(read.substr(got), std::string(read.size() - got, '\x55')) << "written past the end";
  }
}

}  // namespace
}  // namespace pdx
