#include "platform/engine/alteration_record.h"

#include <memory>
#include <sstream>

#include "platform/engine/error.h"

namespace pdx {
namespace {

// Tabs and line ends would break the lines of the file; names hold neither.
std::string Clean(std::string s) {
  for (char& c : s) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

}  // namespace

namespace {

// The byte of the record that its writer locks.
constexpr uint64_t kRecordLock = 0x7fffffff;

}  // namespace

std::unique_ptr<File> WriteAlterationRecord(Env* env, const std::string& dir,
                                            const AlterationRecord& record) {
  std::ostringstream out;
  out << "table\t" << Clean(record.table) << "\n";
  out << "step\t" << Clean(record.step) << "\n";
  out << "advice\t" << Clean(record.advice) << "\n";
  for (const auto& [entry, copy] : record.copies) {
    out << "copy\t" << Clean(entry) << "\t" << Clean(copy) << "\n";
  }
  out << "end\n";
  const std::string path = JoinPath(dir, kAlterationRecordFile);
  const std::string tmp = TemporaryName(path);
  std::unique_ptr<File> f = env->Open(tmp, OpenMode::kCreate);
  f->TryLock(kRecordLock, true);  // a file of its own: nobody else holds it
  f->Write(0, out.str());
  f->Sync();
  env->Rename(tmp, path);
  env->SyncDir(dir);
  return f;
}

bool AlterationInProgress(Env* env, const std::string& dir) {
  const std::string path = JoinPath(dir, kAlterationRecordFile);
  if (!env->FileExists(path)) return false;
  std::unique_ptr<File> f = env->Open(path, OpenMode::kReadWrite);
  return !f->TryLock(kRecordLock, true);
}

std::optional<AlterationRecord> ReadAlterationRecord(Env* env, const std::string& dir) {
  const std::string path = JoinPath(dir, kAlterationRecordFile);
  if (!env->FileExists(path)) return std::nullopt;
  std::unique_ptr<File> f = env->Open(path, OpenMode::kRead);
  std::string body(static_cast<size_t>(f->Size()), '\0');
  body.resize(f->Read(0, body.size(), body.data()));
  AlterationRecord r;
  bool ended = false;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> parts;
    std::istringstream l(line);
    for (std::string part; std::getline(l, part, '\t');) parts.push_back(part);
    if (parts.empty()) continue;
    if (parts[0] == "table" && parts.size() == 2) {
      r.table = parts[1];
    } else if (parts[0] == "step" && parts.size() <= 2) {
      r.step = parts.size() == 2 ? parts[1] : "";
    } else if (parts[0] == "advice" && parts.size() <= 2) {
      r.advice = parts.size() == 2 ? parts[1] : "";
    } else if (parts[0] == "copy" && parts.size() == 3) {
      r.copies.emplace_back(parts[1], parts[2]);
    } else if (parts[0] == "end" && parts.size() == 1) {
      ended = true;
    }
  }
  // The file is renamed into place only once written whole.
  if (!ended || r.table.empty()) Corrupt(path, "not a record of an alteration in progress");
  return r;
}

void RemoveAlterationRecord(Env* env, const std::string& dir) {
  const std::string path = JoinPath(dir, kAlterationRecordFile);
  env->Remove(TemporaryName(path));
  env->Remove(path);
  env->SyncDir(dir);
}

std::string DescribeUnfinishedAlteration(const AlterationRecord& record) {
  std::string copies;
  for (const auto& c : record.copies) copies += (copies.empty() ? "" : ", ") + FileText(c.second);
  std::string s =
      FileText(record.table) + ": unfinished alteration (cut short at: " + record.step + ")";
  if (!copies.empty()) s += "; the table before it is kept in " + copies;
  if (!record.advice.empty()) s += "; " + record.advice;
  return s;
}

}  // namespace pdx
