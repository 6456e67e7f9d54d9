// A process changing a keyed table with two secondary indexes is killed at
// random moments: batches of many changes, and single changes each written
// through on its own (redo batches that stay in the journal between
// flushes, checkpointed along the way).  Whatever moment the kill hits, the
// table opens, passes the check, and holds what the batches the process had
// committed made of it, or that plus the batch it was writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "platform/engine/check.h"
#include "platform/engine/index.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/journal.h"
#include "platform/engine/table.h"
#include "tests/support/engine_util.h"

namespace pdx {
namespace {

using test::Field;
using test::Text;

const std::vector<FieldDef> kFields = {Field("Id", FieldType::kLong, 4),
                                       Field("Title", FieldType::kAlpha, 30),
                                       Field("Notes", FieldType::kMemo, 10)};
// How a run is cut into batches: `batches` of `changes` each.
struct RunShape {
  int batches;
  int changes;
};
constexpr RunShape kLargeBatches{40, 60};
constexpr RunShape kSingleChanges{400, 1};

Record Make(int id, int version) {
  const size_t memo = static_cast<size_t>((id * 31 + version * 7) % 5) * 700;
  return {Value::Int(id), Value::Str("title " + std::to_string((id * 13 + version) % 97)),
          memo == 0 ? Value() : Text(std::string(memo, static_cast<char>('a' + version % 26)))};
}

// The changes of batch `b`, applied to a model of the table: inserts,
// updates (of the indexed field and the memo) and deletes, chosen from the
// keys present.  `apply` carries each one out.
using Model = std::map<int, Record>;
struct Change {
  enum { kInsert, kUpdate, kDelete } what;
  int id;
  Record rec;
};
std::vector<Change> BatchChanges(int b, int changes, Model* model) {
  std::mt19937 rng(static_cast<uint32_t>(b) * 7919u);
  std::vector<Change> out;
  for (int k = 0; k < changes; ++k) {
    int r = static_cast<int>(rng() % 10);
    if (r < 5 || model->size() < 20) {
      int id = static_cast<int>(rng() % 4000);
      if (model->count(id) > 0) continue;
      (*model)[id] = Make(id, b);
      out.push_back({Change::kInsert, id, (*model)[id]});
    } else {
      auto it = model->begin();
      std::advance(it, static_cast<long>(rng() % model->size()));
      if (r < 8) {
        it->second = Make(it->first, b + 1000);
        out.push_back({Change::kUpdate, it->first, it->second});
      } else {
        out.push_back({Change::kDelete, it->first, {}});
        model->erase(it);
      }
    }
  }
  return out;
}

RecordId Find(Table& t, int id) {
  std::string key(4, '\0');
  EncodeValue(kFields[0], Value::Int(id), key.data());
  return t.FindByKey(key, 0);
}

// The child: runs the batches, telling the parent after each commit.
[[noreturn]] void Writer(const std::string& dir, RunShape shape, int progress_fd) {
  Model model;
  std::unique_ptr<Table> t = Table::Open(dir, "T", true);
  // Small, so that single changes see checkpoints along the run.
  t->journal()->SetCheckpointBytes(256 << 10);
  for (int b = 0; b < shape.batches; ++b) {
    for (const Change& c : BatchChanges(b, shape.changes, &model)) {
      if (c.what == Change::kInsert) {
        t->Append(c.rec);
      } else if (c.what == Change::kUpdate) {
        t->Update(Find(*t, c.id), c.rec);
      } else {
        t->Delete(Find(*t, c.id));
      }
    }
    t->Flush();
    char done = static_cast<char>(b);
    if (write(progress_fd, &done, 1) != 1) _exit(3);
  }
  _exit(0);
}

std::vector<Record> ModelAfter(RunShape shape, int batches) {
  Model model;
  for (int b = 0; b < batches; ++b) BatchChanges(b, shape.changes, &model);
  std::vector<Record> out;
  for (const auto& [id, rec] : model) out.push_back(rec);
  return out;
}

class KillTest : public testing::TestWithParam<RunShape> {};

TEST_P(KillTest, KilledWriterLeavesACommittedState) {
  const RunShape shape = GetParam();
  // How long the whole run takes here, to spread the kills over it.
  std::chrono::microseconds full{0};
  std::mt19937 rng(11);
  int trials = 0, mid_run = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (trials < 40 && std::chrono::steady_clock::now() < deadline) {
    test::TempDir d;
    Table::Create(d.path(), "T", kFields, 1);
    AddIndex(d.path(), "T", IndexDef{"ByTitle", {"Title"}, false, false, true, false});
    AddIndex(d.path(), "T", IndexDef{"ByTitleId", {"Title", "Id"}, false, false, false, false});
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      Writer(d.path(), shape, fds[1]);
    }
    close(fds[1]);
    if (full.count() > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % full.count()));
      kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (full.count() == 0) {
      // The first run goes to the end: it measures the run.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      full = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
    }
    int committed = 0;
    char c;
    while (read(fds[0], &c, 1) == 1) ++committed;
    close(fds[0]);
    SCOPED_TRACE(testing::Message()
                 << "trial " << trials << ": " << committed << " batches committed");
    std::vector<std::string> faults = CheckTable(d.path(), "T");
    ASSERT_TRUE(faults.empty()) << test::JoinFaults(faults);
    std::vector<Record> got = test::ReadAll(d.path(), "T");
    if (!test::SameRecords(got, ModelAfter(shape, committed))) {
      ASSERT_LT(committed, shape.batches);
      ASSERT_TRUE(test::SameRecords(got, ModelAfter(shape, committed + 1)));
    }
    if (committed > 0 && committed < shape.batches) ++mid_run;
    ++trials;
  }
  RecordProperty("trials", trials);
  RecordProperty("killed_mid_run", mid_run);
}

INSTANTIATE_TEST_SUITE_P(Runs, KillTest, testing::Values(kLargeBatches, kSingleChanges),
                         [](const testing::TestParamInfo<RunShape>& i) {
                           return i.param.changes == 1 ? std::string("SingleChanges")
                                                       : std::string("LargeBatches");
                         });

}  // namespace
}  // namespace pdx
