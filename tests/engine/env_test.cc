// The POSIX Env's scattered read: pieces filled in order, a read that goes
// past the end of the file stopping there, and more pieces than one system
// call takes.  Its family listing, kept from a mirror of the directory,
// against a plain listing after changes made behind the engine's back.
#include "platform/engine/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/engine_util.h"

namespace pdx {
namespace {

TEST(EnvTest, ScatteredReadFillsThePiecesUpToTheEndOfTheFile) {
  test::TempDir d;
  std::string content(1000, '\0');
  // Seven is odd, so the low byte of k * 7 takes all 256 values before repeating, and k / 256
  // shifts each run by one. Bytes 0 and 256 are thus 0 and 1, and a read that is off by 256 bytes
  // shows.
  for (size_t k = 0; k < content.size(); ++k) content[k] = static_cast<char>(k * 7 + k / 256);
  const std::string path = d.File("f");
  Env::Default()->Open(path, OpenMode::kCreate)->Write(0, content);
  struct Case {
    const char* name;
    uint64_t offset;
    size_t count, each;
  };
  // The file holds 1000 bytes. From 900, three pieces of 64 get 100 bytes: one full, 36 in the
  // second, none in the third. From 936, the 64 bytes left fill two pieces of 32 exactly.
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
    // The filler marks bytes the read must leave alone; the last check looks for it in everything
    // after `got`.
    std::vector<std::string> pieces(c.count, std::string(c.each, '\x55'));
    std::vector<char*> bufs;
    for (std::string& p : pieces) bufs.push_back(p.data());
    const size_t got = f->ReadScattered(c.offset, bufs.data(), bufs.size(), c.each);
    // substr throws when the offset is beyond the size, as 1200 is, hence the test before it; a
    // count that runs past the end is just cut short.
    const std::string want =
        c.offset >= content.size() ? "" : content.substr(c.offset, c.count * c.each);
    EXPECT_EQ(got, want.size());
    std::string read;
    for (const std::string& p : pieces) read += p;
    EXPECT_EQ(read.substr(0, got), want);
    EXPECT_EQ(read.substr(got), std::string(read.size() - got, '\x55')) << "written past the end";
  }
}

// Listings are compared without regard to their order. The sort is by bytes, so capitals come
// before small letters, and the literal lists below must be written that way.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every change is made by plain system calls, as another program makes it;
// after each the mirror's answer must be the listing's (an EnvWrapper lists
// the directory for a family).
TEST(EnvTest, AFamilysNamesFollowEveryChangeToTheDirectory) {
  namespace fs = std::filesystem;
  test::TempDir d;
  const fs::path dir = d.path() + "/cat";
  const fs::path aside = d.path() + "/aside";
  fs::create_directory(dir);
  fs::create_directory(aside);
  auto touch = [](const fs::path& p) { test::WriteBytes(p.string(), "x"); };
  for (const char* n :
       {"BOOKS.DB", "books.px", "Books.X02", "books.Y02", "BOOKS.DB.tmp", "BOOKSX.DB",
        "__rs_BOOKS.DB", "BOOKS", "КНИГИ.DB", "книги.mb", "other.db"}) {
    touch(dir / n);
  }
  Env* env = Env::Default();
  EnvWrapper listing(env);
  const std::string path = dir.string();
  auto expect_same = [&](const char* step) {
    SCOPED_TRACE(step);
    for (const char* base :
         {"books", "BOOKS", "Books.DB", "книги", "КНИГИ", "__rs_books", "other"}) {
      SCOPED_TRACE(base);
      EXPECT_EQ(Sorted(env->ListDirFamily(path, base)), Sorted(listing.ListDirFamily(path, base)));
    }
  };
  expect_same("first read");
  // Checked against literal names too, since two listings wrong in the same way would still agree.
  // BOOKSX.DB, __rs_BOOKS.DB and the bare BOOKS stay out.
  EXPECT_EQ(
      Sorted(env->ListDirFamily(path, "books")),
      (std::vector<std::string>{"BOOKS.DB", "BOOKS.DB.tmp", "Books.X02", "books.Y02", "books.px"}));
  EXPECT_EQ(Sorted(env->ListDirFamily(path, "книги")),
            (std::vector<std::string>{"КНИГИ.DB", "книги.mb"}));
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps build on each other and must keep their order: BOOKS.x03 is made before other.db
  // replaces it, and Books.X02 is moved aside before it comes back as BOOKS.X02.
  const Step steps[] = {
      {"made", [&] { touch(dir / "BOOKS.x03"); }},
      {"removed", [&] { fs::remove(dir / "books.px"); }},
      {"renamed within", [&] { fs::rename(dir / "BOOKS.DB.tmp", dir / "books.MB"); }},
      {"renamed over another", [&] { fs::rename(dir / "other.db", dir / "BOOKS.x03"); }},
      {"renamed out", [&] { fs::rename(dir / "Books.X02", aside / "Books.X02"); }},
      {"renamed in", [&] { fs::rename(aside / "Books.X02", dir / "BOOKS.X02"); }},
      {"a second name", [&] { fs::create_hard_link(dir / "BOOKS.DB", dir / "Books.PX"); }},
      {"a directory", [&] { fs::create_directory(dir / "books.XG0"); }},
      {"made and removed between two questions",
       [&] {
         touch(dir / "books.~JN");
         fs::remove(dir / "books.~JN");
         touch(dir / "__rs_books.PX");
       }},
      {"more changes than the kernel's notes hold",
       [&] {
         // This makes 18000 changes with no question between them, to a name outside the families
         // asked for; the file made last must still turn up.
         for (int k = 0; k < 9000; ++k) {
           touch(dir / "t.DB");
           fs::remove(dir / "t.DB");
         }
         touch(dir / "Books.YG0");
       }},
      {"the directory replaced",
       [&] {
         // The path now names a new directory, so an answer drawn from the renamed one would list
         // its old files instead of books.db alone.
         fs::rename(dir, d.path() + "/old");
         fs::create_directory(dir);
         touch(dir / "books.db");
       }},
  };
  for (const Step& s : steps) {
    s.change();
    expect_same(s.name);
  }
}

}  // namespace
}  // namespace pdx
