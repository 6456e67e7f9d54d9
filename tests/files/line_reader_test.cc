/*
 * Checks how LineReader splits a text file into lines, where it sees the end, and how it reports
 * files it cannot open or read. Tests write exact bytes to a file in a temporary directory, open
 * it and collect lines through ReadAll, which asks Eof() before each ReadLine(). Open has to come
 * first and may be repeated on the same reader, which then starts afresh. Errors arrive as
 * EInOutError, either from Open or later from ReadLine.
 */
#include "platform/files/line_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace files {
namespace {

using Lines = std::vector<std::string>;

class LineReaderTest : public testing::Test {
 protected:
  std::string Write(const std::string& content) const {
    const std::string path = dir_ + "/file.txt";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before a reader opens it. Each call overwrites the same path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
  // The lines as a reader gives them, reading while Eof() says there are more.
  static Lines ReadAll(LineReader& reader) {
    Lines lines;
    while (!reader.Eof()) lines.push_back(reader.ReadLine());
    return lines;
  }

  pdx::test::TempDir temp_;
  const std::string dir_ = temp_.path();
};

TEST_F(LineReaderTest, SplitsLinesAndStopsAtCtrlZ) {
  struct Case {
    const char* name;
    std::string content;
    Lines lines;
  };
  // CR LF counts as one line end, but only in that order and with a single LF: "a\r\n\nb" has an
  // empty line in the middle, and so has "a\n\rb". A line end at the very end of the file starts
  // no further line.
  const Case cases[] = {
      {"empty file", "", {}},
      {"no line end", "abc", {"abc"}},
      {"cr lf", "a\r\nb\r\n", {"a", "b"}},
      {"last line without end", "a\r\nb", {"a", "b"}},
      {"cr alone", "a\rb\r", {"a", "b"}},
      {"lf alone", "a\nb\n", {"a", "b"}},
      {"one lf after cr is skipped", "a\r\n\nb", {"a", "", "b"}},
      {"cr cr lf", "a\r\r\nb", {"a", "", "b"}},
      {"lf cr", "a\n\rb", {"a", "", "b"}},
      {"only line ends", "\r\n\r\n", {"", ""}},
      {"ctrl-z ends the file",
       "a\r\n\x1A"
       "b\r\n",
       {"a"}},
      {"ctrl-z inside a line",
       "ab\x1A"
       "cd",
       {"ab"}},
      {"ctrl-z first",
       "\x1A"
       "abc",
       {}},
      {"bytes kept", std::string(" \xC0\0\xFF\t\x1B ", 7), {std::string(" \xC0\0\xFF\t\x1B ", 7)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineReader reader;
    reader.Open(Write(c.content));
    EXPECT_EQ(ReadAll(reader), c.lines);
    // At the end it stays at the end.
    EXPECT_EQ(reader.ReadLine(), "");
    EXPECT_TRUE(reader.Eof());
  }
}

TEST_F(LineReaderTest, LinesLongerThanTheBuffer) {
  // The number added to each line tells the three apart, so a piece lost, repeated or swapped at a
  // buffer boundary would show.
  const std::string long_line(300000, 'x');
  std::string content;
  Lines expected;
  for (int i = 0; i < 3; ++i) {
    content += long_line + std::to_string(i) + "\r\n";
    expected.push_back(long_line + std::to_string(i));
  }
  LineReader reader;
  reader.Open(Write(content));
  EXPECT_EQ(ReadAll(reader), expected);
}

TEST_F(LineReaderTest, OpenAgainReadsTheNewFile) {
  LineReader reader;
  reader.Open(Write("first\r\nmore"));
  EXPECT_EQ(reader.ReadLine(), "first");
  // "more" is still unread at this point; reopening has to drop it along with anything buffered
  // from the first file.
  reader.Open(Write("second"));
  EXPECT_EQ(ReadAll(reader), Lines{"second"});
}

TEST_F(LineReaderTest, OpenErrorsNameTheFileAndTheCause) {
  struct Case {
    const char* name;
    std::string path, message;
  };
  const Case cases[] = {
      {"missing", dir_ + "/missing.txt",
       "Cannot open file " + dir_ + "/missing.txt: No such file or directory"},
      {"directory", dir_, "Cannot open file " + dir_ + ": Is a directory"},
      // Neither waits for a writer nor reads without end.
      {"FIFO", dir_ + "/fifo", "Cannot open file " + dir_ + "/fifo: not a regular file"},
      {"link to /dev/zero", dir_ + "/zero",
       "Cannot open file " + dir_ + "/zero: not a regular file"},
      {"larger than 16 MB", dir_ + "/large",
       "Cannot open file " + dir_ + "/large: file too large (16777217 bytes, at most 16777216)"},
  };
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir_ + "/zero");
  std::ofstream(dir_ + "/large").close();
  // One byte over the limit, 16777217 against 16777216. resize_file needs an existing file, hence
  // the empty one made just before.
  std::filesystem::resize_file(dir_ + "/large", kMaxTextFileBytes + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineReader reader;
    try {
      reader.Open(c.path);
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(LineReaderTest, ReadErrorIsRaised) {
  // Reading the start of one's own memory fails with EIO.
  LineReader reader;
  // Open succeeds here; the failure appears only when ReadLine fetches the first bytes.
  reader.Open("/proc/self/mem");
  try {
    reader.ReadLine();
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read file /proc/self/mem: Input/output error");
  }
}

}  // namespace
}  // namespace files
