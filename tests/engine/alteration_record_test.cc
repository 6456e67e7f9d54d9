// The record of an alteration in progress (ALTERING.~AL): read back as
// written; a damaged one refused with what is wrong with it; one of the
// earlier form read without digests; the copies it names verified against
// their digests; and a table on record refused to every program but the
// one that holds the record, as busy while that program runs.
#include "platform/engine/alteration_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/error.h"
#include "platform/engine/sql/sql_executor.h"
#include "platform/engine/table.h"
#include "tests/support/holding_process.h"
#include "tests/support/temp_dir.h"

namespace pdx {
namespace {

using Lines = std::vector<std::string>;

// A record of table T.DB with two copies, taken of the files as they are.
AlterationRecord RecordOf(const test::TempDir& d) {
  // The copy is 3000 + 9 = 3009 bytes, the size that the verification test expects to see in its
  // message. Both files must be written before the loop below, which takes their digests from
  // disk.
  test::WriteBytes(d.File("TmpBase0.DB"), std::string(3000, 'a') + "old table");
  test::WriteBytes(d.File("TmpBase0.PX"), "old index");
  AlterationRecord r{"T.DB", "values carried back", "run the check again", {}};
  for (const char* ext : {".DB", ".PX"}) {
    r.copies.push_back({std::string("T") + ext, std::string("TmpBase0") + ext,
                        DigestFile(Env::Default(), d.File(std::string("TmpBase0") + ext))});
  }
  return r;
}

// Runs f and gives the text of the EngineError it throws, or an empty string if it throws none, so
// comparing with "" asserts success. An exception of another type is not caught and fails the
// test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EngineError& e) {
    return e.what();
  }
  return "";
}

TEST(AlterationRecordTest, ReadBackAsWritten) {
  test::TempDir d;
  const AlterationRecord r = RecordOf(d);
  // The returned File is dropped at once, so the record is no longer held when it is read back;
  // the file itself stays on disk.
  WriteAlterationRecord(Env::Default(), d.path(), r);
  const std::optional<AlterationRecord> back = ReadAlterationRecord(Env::Default(), d.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->table, r.table);
  EXPECT_EQ(back->step, r.step);
  EXPECT_EQ(back->advice, r.advice);
  ASSERT_EQ(back->copies.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(back->copies[k].entry, r.copies[k].entry);
    EXPECT_EQ(back->copies[k].copy, r.copies[k].copy);
    EXPECT_EQ(back->copies[k].digest, r.copies[k].digest);
  }
  // RecordOf names no holder, so this text was supplied when the record was written; it is what a
  // busy message later shows.
  EXPECT_EQ(back->holder, "engine_tests, process " + std::to_string(getpid()));
}

TEST(AlterationRecordTest, DigestTellsFilesApart) {
  test::TempDir d;
  // Past the size of one read, so that a change in the second one counts.
  std::string big(size_t{1} << 20 | 77, 'x');
  // Breaks up the run of equal bytes: each 61st one gets the low byte of its own index, so
  // big[305] becomes 49 (305 - 256).
  for (size_t k = 0; k < big.size(); k += 61) big[k] = static_cast<char>(k);
  test::WriteBytes(d.File("big"), big);
  const FileDigest digest = DigestFile(Env::Default(), d.File("big"));
  EXPECT_EQ(digest.size, big.size());
  struct Case {
    const char* name;
    size_t at;
  };
  for (const Case& c : {Case{"first byte", 0}, Case{"in the second read", (size_t{1} << 20) + 5},
                        Case{"last byte", big.size() - 1}}) {
    SCOPED_TRACE(c.name);
    std::string changed = big;
    // Flips one bit and keeps the size, so the digests can differ only by what they say of the
    // content.
    changed[c.at] ^= 1;
    test::WriteBytes(d.File("changed"), changed);
    EXPECT_NE(DigestFile(Env::Default(), d.File("changed")), digest);
  }
  // An empty file and a single zero byte must differ too: a digest that summed bytes and left out
  // the size could take them for the same.
  test::WriteBytes(d.File("empty"), "");
  test::WriteBytes(d.File("zero"), std::string(1, '\0'));
  EXPECT_NE(DigestFile(Env::Default(), d.File("empty")),
            DigestFile(Env::Default(), d.File("zero")));
}

// The file as found, changed after it was written: each damage is
// refused with what is wrong (no record is better than a wrong one).
TEST(AlterationRecordTest, ADamagedRecordIsRefusedWithWhatIsWrong) {
  test::TempDir d;
  WriteAlterationRecord(Env::Default(), d.path(), RecordOf(d));
  const std::string path = d.File(kAlterationRecordFile);
  const std::string whole = test::ReadBytes(path);
  // Offset of the first copy line, from which two of the cases below cut. Dropping that line takes
  // its newline with it, so the lines around it stay whole and only the checksum can tell that one
  // is gone.
  const size_t copy_line = whole.find("copy\t");
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  // The reasons depend on how far reading gets: half a record lacks its end, an altered body fails
  // the checksum, and a garbled end is reported as such. A well-formed copy line after the end is
  // refused too, since nothing may follow it.
  const Case cases[] = {
      {"empty", "", "it is empty"},
      {"cut in half", whole.substr(0, whole.size() / 2), "it has no end"},
      {"a digit of a copy's size changed",
       whole.substr(0, copy_line + 13) + "9" + whole.substr(copy_line + 14),
       "its checksum does not match"},
      {"a line dropped", whole.substr(0, copy_line) + whole.substr(whole.find('\n', copy_line) + 1),
       "its checksum does not match"},
      {"its end garbled", whole.substr(0, whole.size() - 5) + "zz!!\n", "its end is damaged"},
      {"something after its end", whole + "copy\tT.MB\tTmpBase0.MB\n", "its end is damaged"},
      {"its first line garbled", "Xdx" + whole.substr(3), "it does not begin as a record does"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the whole file with its own text, so damage does not add up from one case
    // to the next.
    test::WriteBytes(path, c.text);
    EXPECT_EQ(ErrorOf([&] { ReadAlterationRecord(Env::Default(), d.path()); }),
              path + ": damaged record of an alteration in progress (" + c.why + ")");
  }
}

// A record written before records held digests: read, and its copies
// cannot be vouched for.
TEST(AlterationRecordTest, ARecordOfTheEarlierFormHasNoDigests) {
  test::TempDir d;
  test::WriteBytes(d.File("TmpBase0.DB"), "old");
  // The earlier form has tab-separated lines and a bare end line with no checksum. It must still
  // be accepted, not refused as damaged.
  test::WriteBytes(d.File(kAlterationRecordFile),
                   "table\tT.DB\nstep\tALTER TABLE\nadvice\trun the check again\n"
                   "copy\tT.DB\tTmpBase0.DB\nend\n");
  const std::optional<AlterationRecord> r = ReadAlterationRecord(Env::Default(), d.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->table, "T.DB");
  EXPECT_EQ(r->step, "ALTER TABLE");
  ASSERT_EQ(r->copies.size(), 1u);
  EXPECT_FALSE(r->copies[0].digest);
  // The copy is there and unchanged, yet it is listed: without a digest its presence proves
  // nothing about its content.
  EXPECT_EQ(UntrustedCopies(Env::Default(), d.path(), *r),
            Lines{"TmpBase0.DB cannot be verified (the record, of an earlier version, holds no "
                  "checksum of it)"});
}

TEST(AlterationRecordTest, CopiesAreVerifiedAgainstTheirDigests) {
  test::TempDir d;
  // The digests are taken once, here. Each case below restores the files to these same bytes
  // before it makes its change.
  const AlterationRecord r = RecordOf(d);
  const std::string db = test::ReadBytes(d.File("TmpBase0.DB"));
  struct Case {
    const char* name;
    std::function<void()> change;
    Lines faults;
  };
  // An empty list of faults means the copies can be relied on. A copy missing under its own name
  // is still accepted if its entry has the recorded content, as after a rename back; if the entry
  // is some other file, the copy is reported missing.
  const Case cases[] = {
      {"as taken", [] {}, {}},
      {"put back over its entry before a crash",
       [&] { std::rename(d.File("TmpBase0.DB").c_str(), d.File("T.DB").c_str()); },
       {}},
      {"removed", [&] { std::remove(d.File("TmpBase0.DB").c_str()); }, {"TmpBase0.DB is missing"}},
      {"removed, its entry another file",
       [&] {
         std::remove(d.File("TmpBase0.DB").c_str());
         test::WriteBytes(d.File("T.DB"), "new table");
       },
       {"TmpBase0.DB is missing"}},
      {"cut",
       [&] { test::WriteBytes(d.File("TmpBase0.DB"), db.substr(0, 1000)); },
       {"TmpBase0.DB has 1000 bytes, 3009 when it was taken"}},
      {"garbled",
       [&] {
         std::string g = db;
         // Index 2000 lies in the run of 'a', so one byte changes while the size stays 3009; the
         // size check passes and the checksum has to find it.
         g[2000] = 'b';
         test::WriteBytes(d.File("TmpBase0.DB"), g);
       },
       {"TmpBase0.DB is garbled: its checksum differs from when it was taken"}},
      {"both garbled",
       [&] {
         // Both replacements keep the sizes, 3009 and 9 bytes. The faults are expected in the
         // order of the record's copies, one for each, so the check must not stop at the first.
         test::WriteBytes(d.File("TmpBase0.DB"), std::string(3009, 'a'));
         test::WriteBytes(d.File("TmpBase0.PX"), "old indey");
       },
       {"TmpBase0.DB is garbled: its checksum differs from when it was taken",
        "TmpBase0.PX is garbled: its checksum differs from when it was taken"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two of the cases leave a T.DB behind, which could stand in for a missing copy in the next
    // one. Where there is none, remove merely fails, and its result is ignored.
    std::remove(d.File("T.DB").c_str());
    test::WriteBytes(d.File("TmpBase0.DB"), db);
    test::WriteBytes(d.File("TmpBase0.PX"), "old index");
    c.change();
    EXPECT_EQ(UntrustedCopies(Env::Default(), d.path(), r), c.faults);
  }
}

// A table on record is refused to others: as an unfinished alteration
// once its writer is gone, as busy (naming the writer) while it runs; the
// writer itself opens it; other tables of the directory are not touched;
// a record that cannot be read refuses every table.
class RefusalTest : public testing::Test {
 protected:
  // Both tables are sound and keyed, and RecordOf writes only the TmpBase0 files beside them. A
  // refusal in these tests therefore comes from the record and not from the state of the tables.
  void SetUp() override {
    for (const char* t : {"T.DB", "U.DB"}) {
      Table::Create(d_.path(), t, {{"ID", FieldType::kLong, 4}}, 1);
    }
    record_ = RecordOf(d_);
  }
  // Opens the table for reading and closes it again, so a successful call leaves nothing open that
  // could disturb the next one.
  std::string OpenError(const std::string& table) {
    return ErrorOf([&] { Table::Open(d_.path(), table, false)->Close(); });
  }
  test::TempDir d_;
  AlterationRecord record_;
};

TEST_F(RefusalTest, AnUnfinishedAlterationIsRefusedToEveryOpenOfItsTable) {
  WriteAlterationRecord(Env::Default(), d_.path(), record_);  // let go at once
  const std::string said =
      "T.DB: unfinished alteration (cut short at: values carried back); the table before it is "
      "kept in TmpBase0.DB, TmpBase0.PX; run the check again";
  EXPECT_EQ(OpenError("T.DB"), said);
  // The name is matched without regard to case, and the message keeps the spelling of the record.
  EXPECT_EQ(OpenError("t.db"), said);
  // Taking hold of the table is refused like opening it, with the same text.
  EXPECT_EQ(ErrorOf([&] { HoldTable(Env::Default(), d_.path(), "T.DB"); }), said);
  EXPECT_EQ(OpenError("U.DB"), "");
}

TEST_F(RefusalTest, TheProgramThatHoldsTheRecordOpensItsTable) {
  std::unique_ptr<File> held = WriteAlterationRecord(Env::Default(), d_.path(), record_);
  EXPECT_EQ(OpenError("T.DB"), "");
  // Closing the File gives up the hold. From then on the same process is refused as well: what
  // counts is the open record, not who wrote it.
  held.reset();
  EXPECT_NE(OpenError("T.DB"), "");
}

TEST_F(RefusalTest, AnAlterationInProgressElsewhereIsBusyNamingItsProgram) {
  test::HoldingProcess other([&](const std::function<void()>& wait) {
    // The File must stay in scope across wait(), since the record counts as held only while it is
    // open.
    std::unique_ptr<File> held = WriteAlterationRecord(Env::Default(), d_.path(), record_);
    wait();
  });
  ASSERT_TRUE(other.holding());
  EXPECT_EQ(OpenError("T.DB"),
            "T.DB: table is busy (being altered right now by engine_tests, "
            "process " +
                std::to_string(other.pid()) + ")");
  // The text was checked on an open for reading; this checks the kind of the error, on an open for
  // writing.
  try {
    Table::Open(d_.path(), "T.DB", true);
    ADD_FAILURE() << "opened for writing";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBusy);
  }
  EXPECT_EQ(OpenError("U.DB"), "");
  // The other process ends but its record stays on disk, so the same open now fails for a
  // different reason.
  EXPECT_TRUE(other.Release());
  EXPECT_NE(OpenError("T.DB").find("unfinished alteration"), std::string::npos)
      << "once its program is gone, the alteration is unfinished";
}

TEST_F(RefusalTest, ADamagedRecordRefusesEveryTable) {
  WriteAlterationRecord(Env::Default(), d_.path(), record_);
  const std::string path = d_.File(kAlterationRecordFile);
  std::string text = test::ReadBytes(path);
  // Flips one bit and keeps the length. A record that fails its checksum cannot be believed about
  // which table it names, so U.DB is refused along with T.DB.
  text[40] ^= 1;
  test::WriteBytes(path, text);
  for (const char* table : {"T.DB", "U.DB"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(OpenError(table), std::string(table) + ": not opened: " + path +
                                    ": damaged record of an alteration in progress (its "
                                    "checksum does not match), so any table of its directory may "
                                    "be half altered; run the structure check: it says what to do");
  }
  // With the record gone the table opens again, which shows that the refusals left its files
  // usable.
  RemoveAlterationRecord(Env::Default(), d_.path());
  EXPECT_EQ(OpenError("T.DB"), "");
}

// DROP TABLE of the table on record is refused as its opens are, cut
// short or running, and removes nothing; another table drops.
TEST_F(RefusalTest, DropTableOfATableOnRecordIsRefusedAndRemovesNothing) {
  auto drop = [&](const std::string& table) {
    return ErrorOf([&] { ExecuteSql(d_.path(), "DROP TABLE " + table); });
  };
  // The table and its index read as one string, so a drop that removed or changed either of them
  // before being refused would show in the comparison.
  auto files = [&] { return test::ReadBytes(d_.File("T.DB")) + test::ReadBytes(d_.File("T.PX")); };
  const std::string before = files();
  WriteAlterationRecord(Env::Default(), d_.path(), record_);  // let go at once
  EXPECT_EQ(drop("T"),
            "T.DB: unfinished alteration (cut short at: values carried back); the table before it "
            "is kept in TmpBase0.DB, TmpBase0.PX; run the check again");
  EXPECT_EQ(files(), before);
  {
    test::HoldingProcess other([&](const std::function<void()>& wait) {
      std::unique_ptr<File> held = WriteAlterationRecord(Env::Default(), d_.path(), record_);
      wait();
    });
    ASSERT_TRUE(other.holding());
    EXPECT_EQ(drop("T"), "T.DB: table is busy (being altered right now by engine_tests, process " +
                             std::to_string(other.pid()) + ")");
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(other.Release());
  }
  // The record of T is still on disk here, unheld, and does not stand in the way of dropping U.
  EXPECT_EQ(drop("U"), "");
  RemoveAlterationRecord(Env::Default(), d_.path());
  EXPECT_EQ(files(), before);
  {
    // An alteration goes on record after the drop opened the table, before
    // it takes the table alone: the drop is refused as busy all the same.
    std::unique_ptr<test::HoldingProcess> other;
    // Wraps the files it opens so that a callback runs at the moment an exclusive lock on the
    // structure byte is asked for, which places the alteration exactly between the drop's open and
    // its lock.
    class Moment : public EnvWrapper {
     public:
      explicit Moment(std::function<void()> at) : EnvWrapper(Env::Default()), at_(std::move(at)) {}
      std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
        struct Locking : FileWrapper {
          Locking(std::unique_ptr<File> f, std::function<void()>* at)
              : FileWrapper(std::move(f)), at_(at) {}
          bool TryLock(uint64_t offset, bool exclusive) override {
            // The callback is cleared before it is called, so it runs once even if the lock is
            // tried again. The real attempt follows it and meets the record that the other process
            // now holds.
            if (offset == kStructureLockByte && exclusive && *at_) std::exchange(*at_, nullptr)();
            return FileWrapper::TryLock(offset, exclusive);
          }
          // Points into the Moment, so all files opened through it share one callback and must not
          // outlive it.
          std::function<void()>* at_;
        };
        return std::make_unique<Locking>(EnvWrapper::Open(path, mode), &at_);
      }

     private:
      std::function<void()> at_;
    } env([&] {
      // Assigned from inside the lock attempt. The other process writes through the default Env,
      // so its own locks do not come back to this callback.
      other = std::make_unique<test::HoldingProcess>([&](const std::function<void()>& wait) {
        std::unique_ptr<File> held = WriteAlterationRecord(Env::Default(), d_.path(), record_);
        wait();
      });
    });
    const std::string said = ErrorOf([&] { ExecuteSql(d_.path(), "DROP TABLE T", &env); });
    // A null pointer would mean that the drop never asked for the exclusive lock, and the checks
    // below would prove nothing.
    ASSERT_TRUE(other && other->holding());
    EXPECT_EQ(said, "T.DB: table is busy (being altered right now by engine_tests, process " +
                        std::to_string(other->pid()) + ")");
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(other->Release());
  }
  RemoveAlterationRecord(Env::Default(), d_.path());
  // The same drop succeeds once the record is removed, so no lock or half-done work was left by
  // the refused ones.
  EXPECT_EQ(drop("T"), "");
}

// A record that cannot be read at all (here: its open fails) refuses
// every table too, saying why.
TEST_F(RefusalTest, AnUnreadableRecordRefusesEveryTable) {
  class NoRecord : public EnvWrapper {
   public:
    NoRecord() : EnvWrapper(Env::Default()) {}
    std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
      // Looks for the name within the path, since the directory comes before it. Other files open
      // as usual, so the failure comes from the record alone.
      if (path.find(kAlterationRecordFile) != std::string::npos) {
        FailFile(ErrorKind::kIo, path, "cannot open: Permission denied");
      }
      return EnvWrapper::Open(path, mode);
    }
  } env;
  // Written through the default Env, so the record on disk is whole and only reading it through
  // env fails.
  WriteAlterationRecord(Env::Default(), d_.path(), record_);
  const std::string path = d_.File(kAlterationRecordFile);
  // U.DB is not the table on record, but with the record unreadable that cannot be known. The path
  // appears twice: once from the refusal and once from the error it quotes.
  EXPECT_EQ(ErrorOf([&] { Table::Open(d_.path(), "U.DB", false, &env); }),
            "U.DB: not opened: " + path +
                ": the record of an alteration in progress cannot be read (" + path +
                ": cannot open: Permission denied), so any table of its directory may be half "
                "altered; run the structure check: it says what to do");
}

}  // namespace
}  // namespace pdx
