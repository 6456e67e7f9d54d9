/*
 * Checks mask matching on plain strings, then directory walks over real entries made in a
 * temporary directory that belongs to the test. Many walks go through Find, which runs a whole
 * FindFirst/FindNext loop, closes the search and returns names with attributes in a map, so the
 * expectations do not depend on the order in which the system lists a directory. Tests that look
 * at sizes, at a refused first call or at the state between two calls drive DirSearch themselves.
 * The last test covers looking up one name, exact spelling first and folded spelling second.
 */
#include "platform/files/dir_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/text/cp1251.h"
#include "tests/support/temp_dir.h"

namespace files {
namespace {

using text::A;

// Letter case is folded for Cyrillic as well as Latin, and a star may take nothing. "TmpBase*.*"
// takes "TmpBase" with the first star empty and the final ".*" standing for the missing extension.
// "abcbc" against "*bc" needs the star to take "abc"; stopping at the first "bc" would leave two
// characters over.
TEST(MatchesMaskTest, Matches) {
  struct Case {
    std::string name, pattern;
  };
  const Case cases[] = {
      {"BOOKS.DB", "BOOKS.DB"},
      {"books.db", "BOOKS.DB"},
      {"BOOKS.DB", "*.db"},
      {"a.b.c", "*.c"},
      {"abc", "a?c"},
      {"aXbXc", "a*b*c"},
      {"abcbc", "*bc"},
      {"", "*"},
      {"abc", "***"},
      {A("Книги.DB"), A("КНИГИ.db")},
      {A("ёлка"), A("Ё*")},
      {A("ґ.db"), A("Ґ.DB")},
      // A final ".*" also takes names without an extension.
      {"abc", "*.*"},
      {"abc.d.e", "*.*"},
      {"TmpBase1.DB", "TmpBase*.*"},
      {"tmpbase12.x06", "TmpBase*.*"},
      {"TmpBase1", "TmpBase*.*"},
      {"TmpBase", "TmpBase*.*"},
      {"abc", "abc.*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " ~ " + c.pattern);
    EXPECT_TRUE(MatchesMask(c.name, c.pattern));
  }
}

// The mask has to cover the whole name, so "*c" refuses "abcd", and "?" needs exactly one
// character, so "a?c" refuses "ac". Folding joins only the two cases of one letter: ё and Е stay
// different.
TEST(MatchesMaskTest, DoesNotMatch) {
  struct Case {
    std::string name, pattern;
  };
  const Case cases[] = {
      {"BOOKS.PX", "*.DB"},
      {"abc", "ab"},
      {"ab", "abc"},
      {"ac", "a?c"},
      {"abcd", "*c"},
      {"", "?"},
      {"Tmp1.DB", "TmpBase*.*"},
      {"abcd", "abc.*"},
      {"abc", "*."},  // only ".*" takes the missing extension
      {"a", A("а")},  // Latin a is not Cyrillic а
      {A("ёлка"), A("Е*")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " ~ " + c.pattern);
    EXPECT_FALSE(MatchesMask(c.name, c.pattern));
  }
}

class DirSearchTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void MakeFile(const std::string& name, const std::string& content = "") const {
    pdx::test::WriteBytes(Path(name), content);
  }
  // Every entry a search finds, with its attributes.
  std::map<std::string, int> Find(const std::string& pattern, int mask) const {
    std::map<std::string, int> found;
    DirSearch search;
    SearchRec rec;
    // FindFirst already fills rec with the first match, so the body runs before FindNext is
    // called.
    for (bool ok = search.FindFirst(pattern, mask, &rec); ok; ok = search.FindNext(&rec)) {
      // The second member of emplace's result is false when the name is already in the map.
      // Without this check a repeated entry would vanish into the existing one.
      EXPECT_TRUE(found.emplace(rec.Name, rec.Attr).second) << rec.Name << " found twice";
    }
    search.FindClose();
    return found;
  }

  // Must stay declared before dir_: members are initialised in declaration order, and dir_ reads
  // temp_.path().
  pdx::test::TempDir temp_;
  const std::string dir_ = temp_.path();
};

// One entry of every kind, each ending in ".db" in some letter case.
TEST_F(DirSearchTest, AttributeMaskDecidesWhichEntriesAreFound) {
  MakeFile("BOOKS.DB", "12345");
  MakeFile("Readonly.db");
  ASSERT_EQ(chmod(Path("Readonly.db").c_str(), 0444), 0);
  MakeFile(".hidden.db");
  ASSERT_EQ(mkdir(Path("Sub.Db").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("pipe.db").c_str(), 0644), 0);
  // A relative link target is resolved from the link's own directory, so this reaches the BOOKS.DB
  // made above.
  ASSERT_EQ(symlink("BOOKS.DB", Path("link.db").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("dangling.db").c_str()), 0);
  MakeFile("other.px");

  // These are found under each mask, even 0: archive and read-only are reported but need not be
  // asked for. link.db carries the attributes of the file it leads to, while the dangling link has
  // none to follow and counts as a system file.
  const std::map<std::string, int> plain = {
      {"BOOKS.DB", faArchive},
      {"Readonly.db", faArchive | faReadOnly},
      {"link.db", faArchive},
  };
  struct Case {
    const char* name;
    int mask;
    std::map<std::string, int> extra;  // found beside the plain files
  };
  const Case cases[] = {
      {"no attribute", 0, {}},
      {"read-only and archive ask for nothing more", faReadOnly | faArchive, {}},
      {"hidden", faHidden, {{".hidden.db", faHidden | faArchive}}},
      {"directory", faDirectory, {{"Sub.Db", faDirectory}}},
      {"system", faSysFile, {{"pipe.db", faSysFile}, {"dangling.db", faSysFile}}},
      {"any file",
       faAnyFile,
       {{".hidden.db", faHidden | faArchive},
        {"Sub.Db", faDirectory},
        {"pipe.db", faSysFile},
        {"dangling.db", faSysFile}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, int> expected = plain;
    expected.insert(c.extra.begin(), c.extra.end());
    // The upper-case mask also takes "Sub.Db" and "pipe.db"; other.px stays out even under
    // faAnyFile.
    EXPECT_EQ(Find(Path("*.DB"), c.mask), expected);
  }
}

// A link reports the length of the file it leads to, here 5; its own length would be 7, the
// characters of "data.db". A directory reports 0, whatever size the file system gives it.
TEST_F(DirSearchTest, SizeFollowsSymbolicLinks) {
  MakeFile("data.db", "12345");
  ASSERT_EQ(symlink("data.db", Path("link.db").c_str()), 0);
  ASSERT_EQ(mkdir(Path("dir.db").c_str(), 0755), 0);
  std::map<std::string, int64_t> sizes;
  DirSearch search;
  SearchRec rec;
  for (bool ok = search.FindFirst(Path("*"), faDirectory, &rec); ok; ok = search.FindNext(&rec)) {
    sizes[rec.Name] = rec.Size;
  }
  EXPECT_EQ(sizes["data.db"], 5);
  EXPECT_EQ(sizes["link.db"], 5);
  EXPECT_EQ(sizes["dir.db"], 0);
}

// A leading dot makes ".hidden.db" hidden, but "." and ".." are exempt; otherwise faDirectory
// without faHidden would miss them.
TEST_F(DirSearchTest, DotEntriesAreDirectoriesNotHidden) {
  MakeFile("a");
  EXPECT_EQ(
      Find(Path("*"), faDirectory),
      (std::map<std::string, int>{{".", faDirectory}, {"..", faDirectory}, {"a", faArchive}}));
  EXPECT_EQ(Find(Path("*"), 0), (std::map<std::string, int>{{"a", faArchive}}));
}

// A missing directory gives the same plain false as a mask without matches, not an exception.
// "dir" does exist, but faArchive does not ask for directories.
TEST_F(DirSearchTest, NothingFound) {
  MakeFile("a.db");
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string pattern;
  };
  const Case cases[] = {
      {"no name matches", Path("*.px")},
      {"directory missing", Path("missing/*")},
      {"only a directory matches", Path("dir")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirSearch search;
    SearchRec rec;
    EXPECT_FALSE(search.FindFirst(c.pattern, faArchive, &rec));
  }
}

TEST_F(DirSearchTest, PatternWithoutDirectorySearchesTheCurrentOne) {
  MakeFile("Here.db");
  const std::filesystem::path old = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before the result is
  // checked and before the temporary directory goes away.
  std::filesystem::current_path(dir_);
  const std::map<std::string, int> found = Find("*.DB", 0);
  std::filesystem::current_path(old);
  EXPECT_EQ(found, (std::map<std::string, int>{{"Here.db", faArchive}}));
}

TEST_F(DirSearchTest, FindFirstStartsOver) {
  MakeFile("a.db");
  MakeFile("b.db");
  MakeFile("c.px");
  DirSearch search;
  SearchRec rec;
  ASSERT_TRUE(search.FindFirst(Path("*.db"), 0, &rec));
  // The first search still has one of a.db and b.db to give. If the new search kept it, the
  // FindNext below would succeed.
  ASSERT_TRUE(search.FindFirst(Path("*.px"), 0, &rec));
  EXPECT_EQ(rec.Name, "c.px");
  EXPECT_FALSE(search.FindNext(&rec));
}

TEST_F(DirSearchTest, EntriesDeletedDuringTheWalkArePassedOver) {
  for (const char* name : {"a", "b", "c"}) MakeFile(name);
  DirSearch search;
  SearchRec rec;
  ASSERT_TRUE(search.FindFirst(Path("*"), 0, &rec));
  for (const char* name : {"a", "b", "c"}) {
    // The listing order is not fixed, so rec.Name decides which file survives; the two not yet
    // returned are deleted.
    if (rec.Name != name) {
      ASSERT_EQ(unlink(Path(name).c_str()), 0);
    }
  }
  EXPECT_FALSE(search.FindNext(&rec));
}

TEST_F(DirSearchTest, FindEntryIgnoringCase) {
  MakeFile("Books.DB");
  MakeFile("books.db");
  MakeFile("AUTHORS.DB");
  MakeFile(A("Книги.DB"));
  struct Case {
    const char* name;
    // found is the spelling stored on disk, without the directory. It is empty both for an absent
    // name and for a missing directory.
    std::string dir, lookup, found;
  };
  const Case cases[] = {
      {"exact match wins over a folded one", dir_, "books.db", "books.db"},
      {"exact match wins, other spelling", dir_, "Books.DB", "Books.DB"},
      {"folded match", dir_, "authors.db", "AUTHORS.DB"},
      {"cyrillic folded match", dir_, A("КНИГИ.db"), A("Книги.DB")},
      {"absent", dir_, "titles.db", ""},
      {"prefix is not a match", dir_, "AUTHORS", ""},
      {"directory missing", dir_ + "/missing", "books.db", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindEntryIgnoringCase(c.dir, c.lookup), c.found);
  }
}

}  // namespace
}  // namespace files
