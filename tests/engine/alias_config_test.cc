// The alias configuration: which file is read, and an alias's parameters.
#include "platform/engine/alias_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "tests/support/engine_util.h"

namespace pdx {
namespace {

// Sets environment variables for one test and puts the old values back.
class EnvVars {
 public:
  ~EnvVars() {
    // Only variables that were passed to Set are touched, each going back to the value it had
    // before the first change.
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const char* value) {
    // Saves on the first Set of a name only. A test that sets PDX_CONFIG five times in a loop
    // would otherwise save its own fourth value and restore that.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // Copied into a string because the pointer from getenv may not survive the setenv that
      // follows.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // A null value removes the variable, while "" sets it to an empty string; the path tests need
    // both states.
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  // An empty optional records that the variable was not set at all, so that restoring unsets it
  // rather than leaving an empty value.
  std::map<std::string, std::optional<std::string>> saved_;
};

class AliasConfigTest : public testing::Test {
 protected:
  void Write(const std::string& ini) {
    test::WriteBytes(path_, ini);
    // Functions such as AliasPath take only the alias name and find the file through this
    // variable, so writing the file alone would not be enough.
    env_.Set("PDX_CONFIG", path_.c_str());
  }

  // The order of these members matters. path_ is built from tmp_, so tmp_ has to come first; on
  // destruction env_ goes first and restores the variables before the directory object is
  // destroyed.
  test::TempDir tmp_;
  std::string path_ = tmp_.File("pdx.conf");
  EnvVars env_;
};

TEST_F(AliasConfigTest, ConfigPathComesFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* pdx_config;
    const char* xdg;
    const char* home;
    std::string path;
  };
  // PDX_CONFIG is taken as the file's full path, whereas the other two are directories to which a
  // fixed tail is added: /xdg gives /xdg/pdx/pdx.conf and /home/op gives
  // /home/op/.config/pdx/pdx.conf. An empty value falls through to the next choice, just as a
  // missing one does.
  const Case cases[] = {
      {"PDX_CONFIG first", "/etc/my.conf", "/xdg", "/home/op", "/etc/my.conf"},
      {"then XDG_CONFIG_HOME", nullptr, "/xdg", "/home/op", "/xdg/pdx/pdx.conf"},
      {"empty PDX_CONFIG is unset", "", "/xdg", "/home/op", "/xdg/pdx/pdx.conf"},
      {"then HOME", nullptr, nullptr, "/home/op", "/home/op/.config/pdx/pdx.conf"},
      {"empty XDG_CONFIG_HOME is unset", nullptr, "", "/home/op", "/home/op/.config/pdx/pdx.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three variables are set in every case, so neither the caller's environment nor the
    // previous case can decide the result.
    env_.Set("PDX_CONFIG", c.pdx_config);
    env_.Set("XDG_CONFIG_HOME", c.xdg);
    env_.Set("HOME", c.home);
    EXPECT_EQ(AliasConfigPath(), c.path);
  }
}

TEST_F(AliasConfigTest, ParametersPathFirstWithoutType) {
  Write(
      "; the catalogue\n"
      "# another comment\n"
      "[Other]\n"
      "PATH=/elsewhere\n"
      "\n"
      "[BooksDB]\n"
      "TYPE=STANDARD\n"
      "DEFAULT DRIVER=PARADOX\n"
      "  PATH =  /home/operator/catalogue  \n"
      "; PATH=/commented/out\n"
      "ENABLE BCD=FALSE\n"
      "[Third]\n"
      "PATH=/third\n");
  // TYPE is left out, PATH moves ahead of DEFAULT DRIVER, and the blanks around the PATH name and
  // its value are trimmed. The commented PATH is skipped, and [Third] ends the section, so its
  // PATH does not leak in.
  const std::vector<std::string> expected = {"PATH=/home/operator/catalogue",
                                             "DEFAULT DRIVER=PARADOX", "ENABLE BCD=FALSE"};
  for (const char* name : {"BooksDB", "booksdb", "BOOKSDB", "bOOKSdB"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(AliasParams(name), expected);
    EXPECT_EQ(AliasPath(name), "/home/operator/catalogue");
  }
  EXPECT_EQ(AliasPath("other"), "/elsewhere");
  EXPECT_EQ(AliasPath("Third"), "/third");
}

// A configuration written on Windows: CR LF line ends, blanks around the
// section name, values holding '='.
TEST_F(AliasConfigTest, WindowsLineEndsAndOddSpacing) {
  // Only the first '=' separates name from value, so the path stays /data/a=b. A CR left at a
  // line's end would show up in the values compared here.
  Write("[ BooksDB ]\r\nTYPE=STANDARD\r\nPATH=/data/a=b\r\nLANGDRIVER=ancyrr\r\n");
  EXPECT_EQ(AliasParams("booksdb"),
            (std::vector<std::string>{"PATH=/data/a=b", "LANGDRIVER=ancyrr"}));
}

// What the message of a missing alias tells the user to do.
std::string HowTo(const std::string& alias) {
  // Repeats the alias as the caller spelled it, both in the command and in the section line.
  return "; to define it, run \"pdx alias add " + alias + " DIR\", or write there the lines \"[" +
         alias + "]\", \"TYPE=STANDARD\" and \"PATH=DIR\" (DIR: the catalogue's directory)";
}

TEST_F(AliasConfigTest, MissingAliasOrFileIsNotFound) {
  // Sets up two different failures: Nope has no section at all, while NoPath has one without a
  // PATH. The missing file is tried last, as a third.
  Write("[BooksDB]\nPATH=/x\n[NoPath]\nTYPE=STANDARD\n");
  EXPECT_TRUE(test::RaisesExactly([] { AliasParams("Nope"); }, ErrorKind::kNotFound,
                                  "alias Nope: not defined in " + path_ + HowTo("Nope")));
  EXPECT_TRUE(test::RaisesExactly([] { AliasPath("Nope"); }, ErrorKind::kNotFound,
                                  "alias Nope: not defined in " + path_ + HowTo("Nope")));
  EXPECT_TRUE(test::RaisesExactly([] { AliasPath("NoPath"); }, ErrorKind::kNotFound,
                                  "alias NoPath: has no PATH"));
  // A section without PATH is an error only for AliasPath; asking for its parameters gives an
  // empty list, since TYPE is not reported.
  EXPECT_EQ(AliasParams("NoPath"), std::vector<std::string>());
  const std::string missing = tmp_.File("missing.conf");
  // Points the variable at a file that was not created, which has a message of its own, distinct
  // from an alias missing in an existing file.
  env_.Set("PDX_CONFIG", missing.c_str());
  EXPECT_TRUE(test::RaisesExactly(
      [] { AliasPath("BooksDB"); }, ErrorKind::kNotFound,
      "alias BooksDB: no alias configuration at " + missing + HowTo("BooksDB")));
}

// Only a regular file of a configuration's size is read: a FIFO would hold
// the reader up waiting for a writer, /dev/zero would never end.
TEST_F(AliasConfigTest, ConfigThatIsNoRegularFileOrTooLargeIsRefused) {
  struct Case {
    const char* name;
    std::string path;
    ErrorKind kind;
    std::string detail;
  };
  const Case cases[] = {
      {"FIFO", tmp_.File("fifo.conf"), ErrorKind::kIo, "cannot open: not a regular file"},
      {"link to /dev/zero", tmp_.File("zero.conf"), ErrorKind::kIo,
       "cannot open: not a regular file"},
      {"larger than 16 MB", tmp_.File("large.conf"), ErrorKind::kInvalid,
       "alias configuration too large (16777217 bytes, at most 16777216)"},
  };
  // The files are made by index into the cases, so reordering the table above would create the
  // wrong kind of file for a case.
  ASSERT_EQ(mkfifo(cases[0].path.c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", cases[1].path.c_str()), 0);
  // truncate does not create files, so an empty one has to exist first.
  test::WriteBytes(cases[2].path, "");
  // Extends the file to 16777216 + 1 = 16777217 bytes, one over the limit, without writing that
  // much data.
  ASSERT_EQ(truncate(cases[2].path.c_str(), kMaxAliasConfigBytes + 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Set("PDX_CONFIG", c.path.c_str());
    EXPECT_TRUE(
        test::RaisesExactly([] { AliasPath("BooksDB"); }, c.kind, c.path + ": " + c.detail));
  }
  // One line of 10 MB is within the size: read, and found to name no alias.
  Write(std::string(10u << 20, 'x'));
  EXPECT_TRUE(test::RaisesExactly([] { AliasPath("BooksDB"); }, ErrorKind::kNotFound,
                                  "alias BooksDB: not defined in " + path_ + HowTo("BooksDB")));
}

// A relative PATH names a directory beside the configuration file, wherever
// the program runs.
TEST(AliasConfigText, RelativePathIsTakenFromTheConfigurationsDirectory) {
  struct Case {
    const char* config_path;
    const char* path;
    std::string resolved;
  };
  // Resolution tidies the path: from /etc/pdx, "../srv/books" climbs one level to /etc/srv/books,
  // and "./" and a trailing slash disappear. An absolute path is kept. With a bare "pdx.conf"
  // there is no directory to put in front, so the path stays relative.
  const Case cases[] = {
      {"/etc/pdx/pdx.conf", "catalogue", "/etc/pdx/catalogue"},
      {"/etc/pdx/pdx.conf", "./catalogue/", "/etc/pdx/catalogue"},
      {"/etc/pdx/pdx.conf", "../srv/books", "/etc/srv/books"},
      {"/etc/pdx/pdx.conf", ".", "/etc/pdx"},
      {"/etc/pdx/pdx.conf", "/srv/books", "/srv/books"},
      {"demo/pdx.conf", "catalogue", "demo/catalogue"},
      {"pdx.conf", "catalogue", "catalogue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config_path) + " " + c.path);
    // The configuration is passed as text, and config_path serves for its directory, so these
    // files need not exist.
    EXPECT_EQ(
        AliasParamsIn(std::string("[BooksDB]\nPATH=") + c.path + "\n", "BooksDB", c.config_path),
        std::vector<std::string>{"PATH=" + c.resolved});
  }
}

// Aliases added and removed leave the other sections and comments as they
// were; a name that would not read back as one alias is no name.
TEST(AliasConfigText, AddAndRemoveKeepTheRest) {
  const std::string config = "; mine\n[Other]\nPATH=/elsewhere\n# kept\n";
  const std::string added = WithAlias(config, "BooksDB", "/srv/books");
  // The new section goes at the end, set off from the earlier text by one blank line.
  EXPECT_EQ(added, config + "\n[BooksDB]\nTYPE=STANDARD\nPATH=/srv/books\n");
  EXPECT_EQ(AliasNamesIn(added), (std::vector<std::string>{"Other", "BooksDB"}));
  EXPECT_EQ(AliasParamsIn(added, "booksdb", "/c/pdx.conf"),
            std::vector<std::string>{"PATH=/srv/books"});
  // Removal does not undo the addition exactly: the blank line that WithAlias put before the
  // section stays, hence the extra line break after config.
  EXPECT_EQ(WithoutAlias(added, "BOOKSDB", "/c/pdx.conf"), config + "\n");
  // With nothing before it, the section gets no leading blank line.
  EXPECT_EQ(WithAlias("", "A", "/a"), "[A]\nTYPE=STANDARD\nPATH=/a\n");
  // The old text lacks a final line break, so one is supplied to end its last line and a second
  // makes the blank line. Without the first, the header would run on from "PATH=/x".
  EXPECT_EQ(WithAlias("[X]\nPATH=/x", "A", "/a"), "[X]\nPATH=/x\n\n[A]\nTYPE=STANDARD\nPATH=/a\n");
  // Every section of the name goes, and only those.
  EXPECT_EQ(WithoutAlias("[a]\nPATH=/1\n[B]\nPATH=/2\n[A]\nPATH=/3\n", "A", "c"), "[B]\nPATH=/2\n");
  EXPECT_TRUE(test::RaisesExactly([&] { WithoutAlias(config, "Nope", "/c/pdx.conf"); },
                                  ErrorKind::kNotFound, "alias Nope: not defined in /c/pdx.conf"));
  // Inner blanks, letters beyond ASCII and '=' are allowed, because none of them stops a section
  // header from being read back.
  for (const char* good : {"BooksDB", "Книги", "my books", "a=b"}) {
    EXPECT_TRUE(IsAliasName(good)) << good;
  }
  // Blanks at either end would be trimmed on reading, so the name would come back changed.
  // Brackets, a leading comment sign and control characters are refused as well.
  for (const char* bad : {"", " BooksDB", "BooksDB ", "[x]", "a]b", ";x", "#x", "a\nb", "a\tb"}) {
    EXPECT_FALSE(IsAliasName(bad)) << bad;
  }
}

// The file is replaced whole, its directories made when missing.
TEST(AliasConfigFile, WriteMakesTheDirectoriesAndReplacesTheFile) {
  test::TempDir tmp;
  // Neither a nor a/b exists yet, so the write has to make both levels.
  const std::string path = tmp.File("a/b/pdx.conf");
  WriteAliasConfig(path, "[A]\nPATH=/a\n");
  EXPECT_EQ(ReadAliasConfig(path), "[A]\nPATH=/a\n");
  // Shorter than the first text on purpose: writing over the old file without cutting it would
  // leave a tail behind.
  WriteAliasConfig(path, "[B]\n");
  EXPECT_EQ(ReadAliasConfig(path), "[B]\n");
  // The listing must hold the file alone, so anything temporary left beside it by the two writes
  // would fail the test.
  EXPECT_EQ(Env::Default()->ListDir(tmp.File("a/b")), std::vector<std::string>{"pdx.conf"});
}

// The alias's TYPE picks what it names; a PostgreSQL alias's settings are
// libpq's, with SCHEMA public unless given.
TEST_F(AliasConfigTest, TypeAndPostgresqlSettings) {
  // Files has no TYPE and counts as standard. The Server section mixes case and puts blanks around
  // both the name and the value of its type, which must still be recognised.
  Write(
      "[Files]\nPATH=/srv/books\n"
      "[Std]\nTYPE=standard\nPATH=/srv/std\n"
      "[Server]\n type = PostgreSQL \nHOST=/run/pg sock\nport=5433\nDBNAME=книги\nUSER=op\n"
      "[Bare]\nTYPE=POSTGRESQL\n"
      "[Sch]\nTYPE=POSTGRESQL\nSCHEMA=Каталог \"1\"\n");
  EXPECT_EQ(AliasTypeOf("files"), AliasType::kStandard);
  EXPECT_EQ(AliasTypeOf("STD"), AliasType::kStandard);
  EXPECT_EQ(AliasTypeOf("server"), AliasType::kPostgresql);
  // Names keep the spelling of the file, so "port" stays in lower case here, although the lookup
  // below still finds it as the port.
  EXPECT_EQ(AliasParams("server"), (std::vector<std::string>{"HOST=/run/pg sock", "port=5433",
                                                             "DBNAME=книги", "USER=op"}));
  PostgresqlAlias a = PostgresqlAliasOf("Server");
  EXPECT_EQ(a.name, "Server");
  EXPECT_EQ(a.host, "/run/pg sock");
  EXPECT_EQ(a.port, "5433");
  EXPECT_EQ(a.dbname, "книги");
  EXPECT_EQ(a.user, "op");
  EXPECT_EQ(a.schema, "public");
  PostgresqlAlias bare = PostgresqlAliasOf("bare");
  // The joined text is empty only if all four settings are, so one comparison shows that missing
  // settings come back empty rather than filled in.
  EXPECT_EQ(bare.host + bare.port + bare.dbname + bare.user, "");
  EXPECT_EQ(bare.schema, "public");
  // The quotes are part of the schema name: the value is taken literally and not unquoted.
  EXPECT_EQ(PostgresqlAliasOf("sch").schema, "Каталог \"1\"");
}

TEST_F(AliasConfigTest, BadTypeOrPostgresqlSettingsAreRefused) {
  struct Case {
    const char* name;
    std::string section;
    std::string message;
  };
  // Port checks cover both ends and the form: 0 and 65536 lie just outside 1 to 65535, and 54x2
  // must not be read as 54. An empty SCHEMA is an error, whereas a missing one gives public. The
  // password case is spelled "Password" to show that case does not hide it, and its message does
  // not repeat the value.
  const Case cases[] = {
      {"unknown type", "TYPE=ORACLE\nPATH=/x\n",
       "alias A: unknown TYPE ORACLE (STANDARD or POSTGRESQL)"},
      {"a directory", "TYPE=STANDARD\nPATH=/x\n",
       "alias A: is not a PostgreSQL alias (TYPE=POSTGRESQL)"},
      {"a password", "TYPE=POSTGRESQL\nUSER=op\nPassword=secret\n",
       "alias A: holds a PASSWORD; the configuration keeps none: put it in ~/.pgpass or "
       "PGPASSWORD"},
      {"port not a number", "TYPE=POSTGRESQL\nPORT=54x2\n",
       "alias A: PORT 54x2 is not a port number"},
      {"port too large", "TYPE=POSTGRESQL\nPORT=65536\n",
       "alias A: PORT 65536 is not a port number"},
      {"port zero", "TYPE=POSTGRESQL\nPORT=0\n", "alias A: PORT 0 is not a port number"},
      {"empty schema", "TYPE=POSTGRESQL\nSCHEMA=\n", "alias A: has an empty SCHEMA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid section follows the bad one, so the refusal has to come from A's own settings.
    Write("[A]\n" + c.section + "[B]\nTYPE=POSTGRESQL\n");
    EXPECT_TRUE(
        test::RaisesExactly([] { PostgresqlAliasOf("A"); }, ErrorKind::kInvalid, c.message));
  }
  // The configuration from the last case is still in place, so the file is found and only the
  // alias is missing.
  EXPECT_TRUE(test::RaisesExactly([] { AliasTypeOf("Nope"); }, ErrorKind::kNotFound,
                                  "alias Nope: not defined in " + path_ + HowTo("Nope")));
}

}  // namespace
}  // namespace pdx
