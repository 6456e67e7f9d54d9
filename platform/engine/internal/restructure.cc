#include "platform/engine/internal/restructure.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/engine/error.h"
#include "platform/engine/filename.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/secondary_index.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

void CarryOut(Env* env, const std::string& dir, const std::string& marker) {
  std::unique_ptr<File> f = env->Open(JoinPath(dir, marker), OpenMode::kRead);
  std::string body(f->Size(), '\0');
  f->Read(0, body.size(), body.data());
  // One step a line: "rename\tFROM\tTO" or "remove\tNAME".
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    std::istringstream l(line);
    for (std::string part; std::getline(l, part, '\t');) parts.push_back(part);
    if (parts.size() == 3 && parts[0] == "rename") {
      if (env->FileExists(JoinPath(dir, parts[1]))) {
        env->Rename(JoinPath(dir, parts[1]), JoinPath(dir, parts[2]));
      }
    } else if (parts.size() == 2 && parts[0] == "remove") {
      env->Remove(JoinPath(dir, parts[1]));
    }
  }
  env->SyncDir(dir);
  env->Remove(JoinPath(dir, marker));
  env->SyncDir(dir);
}

}  // namespace

void CopyWholeFile(Env* env, const std::string& from, const std::string& to) {
  std::unique_ptr<File> in = env->Open(from, OpenMode::kRead);
  std::unique_ptr<File> out = env->Open(to, OpenMode::kCreate);
  const uint64_t size = in->Size();
  std::string buf;
  for (uint64_t at = 0; at < size;) {
    buf.resize(static_cast<size_t>(std::min<uint64_t>(size - at, 1u << 20)));
    size_t got = in->Read(at, buf.size(), buf.data());
    if (got == 0) break;
    buf.resize(got);
    out->Write(at, buf);
    at += got;
  }
  out->Sync();
}

// Files a write cut short leaves: NAME.ext.tmp beside the family's files,
// the sorted runs of an index build (NAME.~SR), every file of the temporary
// family of a rewrite (its journal too: the temporary family is dropped
// whole), and old files a committed batch kept (NAME.ext.~JB) when no
// journal needs them.
std::vector<std::string> Leftovers(const std::vector<std::string>& entries,
                                   const std::string& base) {
  std::vector<std::string> out;
  const std::string temp_base = RestructureBase(base);
  const std::string journal_file = JournalFileName(base);
  bool journal = false;
  for (const std::string& e : entries) journal = journal || SameFileName(e, journal_file);
  for (const std::string& e : entries) {
    ParsedFileName p;
    if (!StartsWithBase(e, base) && !StartsWithBase(e, temp_base)) continue;
    if (!ParseFileName(e, &p)) continue;
    if (SameFileName(p.base, temp_base) ||
        ((p.kind == FileKind::kTemporary || p.kind == FileKind::kSortRuns) &&
         SameFileName(p.base, base)) ||
        (!journal && p.kind == FileKind::kJournalBackup && SameFileName(p.base, base))) {
      out.push_back(e);
    }
  }
  return out;
}

bool NeedsRecovery(const std::vector<std::string>& entries, const std::string& table_file) {
  const std::string base = BaseOf(table_file);
  const std::string marker = RestructurePlanName(base);
  for (const std::string& e : entries) {
    if (SameFileName(e, marker)) return true;
  }
  return !Leftovers(entries, base).empty();
}

bool NeedsRecovery(Env* env, const std::string& dir, const std::string& table_file) {
  return NeedsRecovery(ListFamilyEntries(env, dir, BaseOf(table_file)), table_file);
}

void RecoverTable(Env* env, const std::string& dir, const std::string& table_file) {
  std::string base = BaseOf(table_file);
  std::string marker = FindTableFile(env, dir, RestructurePlanName(base));
  if (!marker.empty()) CarryOut(env, dir, marker);
  for (const std::string& e : Leftovers(ListFamilyEntries(env, dir, base), base)) {
    env->Remove(JoinPath(dir, e));
  }
}

void CommitFamilyChange(Env* env, const std::string& dir, const std::string& base,
                        const std::string& plan) {
  // The marker appears whole or not at all: written under a temporary name
  // (removed as a leftover if the write is cut short), then renamed.
  std::string marker = RestructurePlanName(base);
  {
    std::unique_ptr<File> m = env->Open(JoinPath(dir, TemporaryName(marker)), OpenMode::kCreate);
    m->Write(0, plan);
    m->Sync();
  }
  env->Rename(JoinPath(dir, TemporaryName(marker)), JoinPath(dir, marker));
  env->SyncDir(dir);
  CarryOut(env, dir, marker);
}

}  // namespace pdx
