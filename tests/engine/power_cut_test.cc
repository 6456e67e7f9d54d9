// Every batch a table writes is all or nothing across a power cut: for each
// kind of batch, the power goes at every write, truncation, sync, rename
// and removal it makes in turn; the disk as the next boot finds it (only
// what was synced, or that plus a random part of the rest, torn by
// sectors) opens, passes the check, and holds the table exactly as before
// the batch or exactly as after it; read through the journal left on it
// (without carrying it out, as on a full disk), it shows the same.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/engine/check.h"
#include "platform/engine/index.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/journal.h"
#include "platform/engine/internal/journal_recovery.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"
#include "tests/support/power_cut_env.h"
#include "tests/support/read_only_env.h"

namespace pdx {
namespace {

using test::Book;
using test::PowerCutEnv;
using test::Text;

const std::string kDir = "/disk";

struct Batch {
  const char* name;
  int key_fields;
  bool indexes;  // two secondary indexes: Title (case-insensitive), Title+Id
  int records;   // in the table before the batch
  std::function<void(Table&)> work;
};

std::vector<Record> Contents(Env* env) {
  std::unique_ptr<Table> t = Table::Open(kDir, "BOOKS", false, env);
  return test::ReadAll(*t);
}

// A journal left on `boot` read through (as a reader does when the disk has
// no room to carry it out) shows what its recovery makes: the same records,
// and files that pass the check.  `boot` itself is left as it is.
testing::AssertionResult ViewedAsRecovered(PowerCutEnv* boot) {
  if (!boot->FileExists(kDir + "/BOOKS.~JN")) return testing::AssertionSuccess();
  std::vector<Record> viewed;
  {
    JournalView view(boot, kDir, "BOOKS.DB");
    viewed = Contents(&view);
    std::vector<std::string> faults = CheckTable(kDir, "BOOKS", &view);
    if (!faults.empty()) {
      return testing::AssertionFailure() << "through the journal: " << test::JoinFaults(faults);
    }
  }
  std::unique_ptr<PowerCutEnv> recovered = boot->AfterCut(false, 0);
  return test::SameRecords(viewed, Contents(recovered.get()));
}

std::unique_ptr<PowerCutEnv> MakeTable(const Batch& b) {
  auto env = std::make_unique<PowerCutEnv>();
  env->AddDirectory(kDir);
  Table::Create(kDir, "BOOKS", test::BookFields(), b.key_fields, env.get());
  {
    std::unique_ptr<Table> t = Table::Open(kDir, "BOOKS", true, env.get());
    for (int n = 1; n <= b.records; ++n) t->Append(Book(n * 2));
    t->Close();
  }
  if (b.indexes) {
    IndexDef title{"ByTitle", {"Title"}, false, false, true, false};
    IndexDef both{"ByTitleId", {"Title", "Id"}, false, false, false, false};
    AddIndex(kDir, "BOOKS", title, env.get());
    AddIndex(kDir, "BOOKS", both, env.get());
  }
  // Everything so far is on the disk.
  return env->AfterCut(false, 0);
}

void RunBatch(const Batch& b, PowerCutEnv* env) {
  std::unique_ptr<Table> t = Table::Open(kDir, "BOOKS", true, env);
  b.work(*t);
  t->Close();
}

const Batch kBatches[] = {
    {"posts: updates, appends and deletes with BLOBs", 0, false, 40,
     [](Table& t) {
       RecordId r = t.First();
       for (int k = 0; k < 5; ++k, r = t.Next(t.Next(r))) t.Update(r, Book(1000 + k, 1));
       for (int n = 0; n < 12; ++n) t.Append(Book(500 + n));
       t.Delete(t.Next(t.First()));
       t.Delete(t.First());
     }},
    {"an append run that spills the cache", 0, false, 10,
     [](Table& t) {
       t.data_file().SetCacheLimit(8192);
       for (int n = 0; n < 300; ++n) t.Append(Book(700 + n, 2));
     }},
    {"keyed inserts with block splits, two indexes", 1, true, 60,
     [](Table& t) {
       std::mt19937 rng(3);
       for (int n = 0; n < 120; ++n) t.Append(Book(static_cast<int>(rng() % 5000) * 2 + 1, 3));
     }},
    {"keyed deletes, two indexes", 1, true, 150,
     [](Table& t) {
       RecordId r = t.First();
       for (int n = 0; r.valid(); ++n) r = n % 3 == 0 ? t.Delete(r) : t.Next(r);
     }},
    {"index fields and BLOBs updated in place", 1, true, 100,
     [](Table& t) {
       int n = 0;
       for (RecordId r = t.First(); r.valid(); r = t.Next(r), ++n) {
         if (n % 4 != 0) continue;
         Record rec = t.Read(r);
         Record changed = Book(static_cast<int>(rec[0].i), 5);
         r = t.Update(r, changed);
       }
     }},
    // Single changes written through, the indexes changed in place: the
    // indexes' last blocks hold one row, every other one is full.
    {"one keyed insert written through: index blocks split in place", 1, true, 1761,
     [](Table& t) { t.Append(Book(3, 9)); }},
    {"one keyed delete written through: index blocks emptied in place", 1, true, 1761,
     [](Table& t) {
       // The record last in title order: its rows are alone in their blocks.
       std::unique_ptr<IndexCursor> c = t.OpenIndex("ByTitleId");
       RecordId last;
       for (c->First(); c->Valid(); c->Next()) last = c->record();
       t.Delete(last);
     }},
    {"one indexed field updated, written through", 1, true, 1761,
     [](Table& t) {
       RecordId r = t.Next(t.Next(t.First()));
       Record rec = t.Read(r);
       rec[1] = Value::Str(text::A("Аа первая"));
       t.Update(r, rec);
     }},
};

class PowerCutTest : public testing::TestWithParam<size_t> {};

TEST_P(PowerCutTest, BatchIsAllOrNothing) {
  const Batch& b = kBatches[GetParam()];
  SCOPED_TRACE(b.name);
  std::unique_ptr<PowerCutEnv> base = MakeTable(b);
  const std::vector<Record> before = Contents(base.get());
  // The batch without a cut: its result, and how many operations it makes.
  std::unique_ptr<PowerCutEnv> whole = base->AfterCut(false, 0);
  const int start = whole->operations();
  RunBatch(b, whole.get());
  const int ops = whole->operations() - start;
  const std::vector<Record> after = Contents(whole.get());
  ASSERT_FALSE(test::SameRecords(after, before)) << "the batch changed nothing";
  ASSERT_GT(ops, 3);
  std::printf("%s: %d operations\n", b.name, ops);

  int saw_before = 0, saw_after = 0;
  for (int cut = 1; cut <= ops + 1; ++cut) {
    std::unique_ptr<PowerCutEnv> env = base->AfterCut(false, 0);
    env->CutAt(cut);
    try {
      RunBatch(b, env.get());
    } catch (const EngineError& e) {
      ASSERT_TRUE(env->cut()) << e.what();
    }
    for (bool torn : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "cut at operation " << cut << " of " << ops << (torn ? ", torn" : ""));
      std::unique_ptr<PowerCutEnv> boot = env->AfterCut(torn, static_cast<uint32_t>(cut));
      ASSERT_TRUE(ViewedAsRecovered(boot.get()));
      std::vector<Record> got;
      ASSERT_NO_THROW(got = Contents(boot.get()));
      std::vector<std::string> faults = CheckTable(kDir, "BOOKS", boot.get());
      ASSERT_TRUE(faults.empty()) << test::JoinFaults(faults);
      if (test::SameRecords(got, before)) {
        ++saw_before;
      } else {
        ASSERT_TRUE(test::SameRecords(got, after)) << test::SameRecords(got, after).message();
        ++saw_after;
      }
      // The journal and the files it kept are gone once the table was opened.
      for (const std::string& e : boot->ListDir(kDir)) {
        ASSERT_EQ(e.find(".~J"), std::string::npos) << e;
        ASSERT_EQ(e.find(".tmp"), std::string::npos) << e;
      }
    }
  }
  EXPECT_GT(saw_before, 0);
  EXPECT_GT(saw_after, 0);
}

INSTANTIATE_TEST_SUITE_P(Batches, PowerCutTest,
                         testing::Range<size_t>(0, sizeof kBatches / sizeof kBatches[0]));

}  // namespace
}  // namespace pdx

namespace pdx {
namespace {

// A table left with a journal is not read half-written by a user who cannot
// recover it: the open says what is needed.  One who can, recovers it: the
// batch undone, or written again when its commit entry is in the journal.
TEST(PowerCutRecoveryTest, AReaderWithoutWriteRightsIsToldTheTableNeedsRecovery) {
  const Batch& b = kBatches[0];
  std::unique_ptr<PowerCutEnv> base = MakeTable(b);
  const std::vector<Record> before = Contents(base.get());
  std::unique_ptr<PowerCutEnv> whole = base->AfterCut(false, 0);
  RunBatch(b, whole.get());
  const std::vector<Record> after = Contents(whole.get());
  bool seen = false;
  for (int cut = 1; cut < 40 && !seen; ++cut) {
    std::unique_ptr<PowerCutEnv> env = base->AfterCut(false, 0);
    env->CutAt(cut);
    try {
      RunBatch(b, env.get());
    } catch (const EngineError&) {
    }
    std::unique_ptr<PowerCutEnv> boot = env->AfterCut(false, 0);
    if (!boot->FileExists(kDir + "/BOOKS.~JN")) continue;
    seen = true;
    SCOPED_TRACE(testing::Message() << "cut at operation " << cut);
    test::ReadOnlyEnv reader(boot.get());
    EXPECT_TRUE(test::RaisesExactly(
        [&] { Table::Open(kDir, "BOOKS", false, &reader); }, ErrorKind::kIo,
        kDir +
            "/BOOKS.DB: table needs recovery: a batch of changes to it was cut short, and it "
            "cannot be read until a user who may write its files opens it once, with any "
            "program of this project, which finishes or undoes the batch (" +
            kDir + "/BOOKS.DB: cannot open: Permission denied)"));
    EXPECT_TRUE(boot->FileExists(kDir + "/BOOKS.~JN"));
    const std::vector<Record> got = Contents(boot.get());
    EXPECT_TRUE(test::SameRecords(got, before) || test::SameRecords(got, after));
    EXPECT_FALSE(boot->FileExists(kDir + "/BOOKS.~JN"));
  }
  EXPECT_TRUE(seen) << "no cut left a journal";
}

}  // namespace
}  // namespace pdx

namespace pdx {
namespace {

// A run of single changes, each written through on its own: each flush is
// a redo batch (its new images and a commit entry synced in the journal,
// the family files written without a sync), the journal checkpointed when
// it grows (made small here, so that it happens along the run), a batch in
// the middle too large to keep the indexes in place (built whole: the undo
// way, after redo batches in the same journal), then Close.  The power
// goes at every write, truncation, sync, rename and removal in turn; the
// disk as the next boot finds it (only what was synced, or that plus a
// random part of the rest) holds the table as the last flush that returned
// left it, or as the one cut short would have, and passes the check.
TEST(PowerCutRunTest, SingleChangesWrittenThroughSurviveACutAnywhere) {
  const Batch setup{"", 1, true, 200, nullptr};
  std::unique_ptr<PowerCutEnv> base = MakeTable(setup);
  // The record at position n of the key order.
  auto nth = [](Table& t, int n) {
    RecordId r = t.First();
    for (int k = 0; k < n; ++k) r = t.Next(r);
    return r;
  };
  const std::vector<std::function<void(Table&)>> steps = {
      [](Table& t) { t.Append(Book(3, 1)); },
      [&](Table& t) {
        RecordId r = nth(t, 5);
        t.Update(r, Book(static_cast<int>(t.Read(r)[0].i), 7));
      },
      [&](Table& t) { t.Delete(nth(t, 40)); },
      [](Table& t) { t.Append(Book(1001, 2)); },
      [&](Table& t) {
        RecordId r = nth(t, 100);
        Record rec = t.Read(r);
        rec[1] = Value::Str(text::A("Аа первая"));
        t.Update(r, rec);
      },
      [&](Table& t) { t.Delete(t.First()); },
      [](Table& t) {
        for (int n = 0; n < 300; ++n) t.Append(Book(2001 + 2 * n, 4));
      },
      [](Table& t) { t.Append(Book(5, 3)); },
      [&](Table& t) { t.Delete(nth(t, 7)); },
      [&](Table& t) {
        RecordId r = nth(t, 60);
        t.Update(r, Book(static_cast<int>(t.Read(r)[0].i), 8));
      },
  };
  // The run carried out; `done` counts the flushes that returned.
  int without_journal = 0;  // flushes after which the journal was gone
  int restarts = 0;         // flushes after which it had started over in place
  std::string salt;         // the journal's header after the last flush
  auto run = [&](PowerCutEnv* env, int* done, std::vector<std::vector<Record>>* states) {
    std::unique_ptr<Table> t = Table::Open(kDir, "BOOKS", true, env);
    t->journal()->SetCheckpointBytes(2 << 10);
    for (const auto& step : steps) {
      step(*t);
      t->Flush();
      ++*done;
      if (states != nullptr) {
        states->push_back(test::ReadAll(*t));
        // The batch stays in the journal, the files unsynced, until a checkpoint.
        if (*done == 1) {
          EXPECT_TRUE(env->FileExists(kDir + "/BOOKS.~JN"));
        }
        if (!env->FileExists(kDir + "/BOOKS.~JN")) {
          ++without_journal;
          salt.clear();
        } else {
          std::string head(16, '\0');
          env->Open(kDir + "/BOOKS.~JN", OpenMode::kRead)->Read(0, 16, head.data());
          if (!salt.empty() && head != salt) ++restarts;
          salt = head;
        }
      }
    }
    t->Close();
  };

  std::vector<std::vector<Record>> states = {Contents(base.get())};
  std::unique_ptr<PowerCutEnv> whole = base->AfterCut(false, 0);
  const int start = whole->operations();
  int done = 0;
  run(whole.get(), &done, &states);
  const int ops = whole->operations() - start;
  ASSERT_TRUE(test::SameRecords(Contents(whole.get()), states.back()));
  // The batch built whole removed the journal; checkpoints for its size
  // made it start over in place.
  EXPECT_GE(without_journal, 1);
  EXPECT_GE(restarts, 1);
  std::printf("a run of %zu batches: %d operations\n", steps.size(), ops);

  std::vector<int> saw(steps.size() + 1, 0);
  int ahead = 0;
  for (int cut = 1; cut <= ops + 1; ++cut) {
    std::unique_ptr<PowerCutEnv> env = base->AfterCut(false, 0);
    env->CutAt(cut);
    done = 0;
    try {
      run(env.get(), &done, nullptr);
    } catch (const EngineError& e) {
      ASSERT_TRUE(env->cut()) << e.what();
    }
    for (bool torn : {false, true}) {
      SCOPED_TRACE(testing::Message() << "cut at operation " << cut << " of " << ops << ", after "
                                      << done << " flushes" << (torn ? ", torn" : ""));
      std::unique_ptr<PowerCutEnv> boot = env->AfterCut(torn, static_cast<uint32_t>(cut));
      ASSERT_TRUE(ViewedAsRecovered(boot.get()));
      std::vector<Record> got;
      ASSERT_NO_THROW(got = Contents(boot.get()));
      std::vector<std::string> faults = CheckTable(kDir, "BOOKS", boot.get());
      ASSERT_TRUE(faults.empty()) << test::JoinFaults(faults);
      const size_t d = static_cast<size_t>(done);
      if (test::SameRecords(got, states[d])) {
        ++saw[d];
      } else {
        ASSERT_LT(d + 1, states.size());
        ASSERT_TRUE(test::SameRecords(got, states[d + 1]))
            << test::SameRecords(got, states[d + 1]).message();
        ++ahead;
      }
      for (const std::string& e : boot->ListDir(kDir)) {
        ASSERT_EQ(e.find(".~J"), std::string::npos) << e;
        ASSERT_EQ(e.find(".tmp"), std::string::npos) << e;
      }
    }
  }
  // Cuts were seen after every batch, and batches cut after their commit
  // entry reached the journal came back whole.
  for (size_t d = 0; d < saw.size(); ++d) EXPECT_GT(saw[d], 0) << "after " << d << " flushes";
  EXPECT_GT(ahead, 0);
}

}  // namespace
}  // namespace pdx
