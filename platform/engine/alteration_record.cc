#include "platform/engine/alteration_record.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/engine/error.h"

namespace pdx {
namespace {

// The byte of the record that its writer locks.
constexpr uint64_t kRecordLock = 0x7fffffff;
// The first line of a record of this form.
constexpr char kFirstLine[] = "pdx alteration record 2";

// A 64-bit checksum over four lanes of 8-byte words (each lane a multiply
// and rotate chain, the lanes merged at the end), so that the processor
// works on four words at once: reading the copies costs more than summing
// them.  Data is fed in pieces whose sizes are multiples of kStripe, the
// last piece excepted.
class Summer {
 public:
  static constexpr size_t kStripe = 32;

  void Add(const char* p, size_t n) {
    size_t i = 0;
    for (; i + kStripe <= n; i += kStripe) {
      for (int k = 0; k < 4; ++k) lane_[k] = Round(lane_[k], Word(p + i + 8 * k));
    }
    if (i < n) {
      char tail[kStripe] = {};
      std::memcpy(tail, p + i, n - i);
      for (int k = 0; k < 4; ++k) lane_[k] = Round(lane_[k], Word(tail + 8 * k));
    }
    length_ += n;
  }
  uint64_t Sum() const {
    uint64_t h = length_ * kP5;
    for (int k = 0; k < 4; ++k) h = (h ^ Round(0, lane_[k])) * kP1 + kP4;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    return h ^ (h >> 32);
  }

 private:
  static constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
  static constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
  static constexpr uint64_t kP3 = 0x165667B19E3779F9ull;
  static constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ull;
  static constexpr uint64_t kP5 = 0x27D4EB2F165667C5ull;

  static uint64_t Word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  static uint64_t Round(uint64_t acc, uint64_t w) {
    acc += w * kP2;
    acc = (acc << 31) | (acc >> 33);
    return acc * kP1;
  }

  uint64_t lane_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
  uint64_t length_ = 0;
};

uint64_t SumOf(const std::string& s) {
  Summer summer;
  summer.Add(s.data(), s.size());
  return summer.Sum();
}

std::string Hex(uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kDigits[v & 15];
  return s;
}

bool ParseHex(const std::string& s, uint64_t* v) {
  if (s.size() != 16) return false;
  *v = 0;
  for (char c : s) {
    const char* d = std::strchr("0123456789abcdef", c);
    if (c == '\0' || d == nullptr) return false;
    *v = (*v << 4) | static_cast<uint64_t>(d - "0123456789abcdef");
  }
  return true;
}

bool ParseSize(const std::string& s, uint64_t* v) {
  if (s.empty() || s.size() > 19) return false;
  *v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    *v = *v * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// Tabs and line ends would break the lines of the file; names hold neither.
std::string Clean(std::string s) {
  for (char& c : s) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
    parts.push_back(line.substr(from, tab - from));
  }
  parts.push_back(line.substr(from));
  return parts;
}

// The records this program holds (written and not yet let go), by the
// directory they are in: its device and inode where the Env tells them,
// else its absolute path.
struct Held {
  std::mutex mutex;
  std::map<std::string, int> counts;
};

Held& HeldRecords() {
  static Held* h = new Held();  // never destroyed: records may be let go at exit
  return *h;
}

std::string DirKey(Env* env, const std::string& dir) {
  const FileInfo info = env->GetFileInfo(dir);
  if (info.inode != 0) return std::to_string(info.device) + ":" + std::to_string(info.inode);
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(dir.empty() ? "." : dir, ec);
  if (ec) p = dir;
  return p.lexically_normal().string();
}

bool HeldHere(Env* env, const std::string& dir) {
  Held& h = HeldRecords();
  const std::string key = DirKey(env, dir);
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.counts.count(key) > 0;
}

// The record's file, open and locked, marked as held by this program for
// as long as it lives.
class HeldRecord : public FileWrapper {
 public:
  HeldRecord(std::unique_ptr<File> file, std::string key)
      : FileWrapper(std::move(file)), key_(std::move(key)) {
    Held& h = HeldRecords();
    std::lock_guard<std::mutex> lock(h.mutex);
    ++h.counts[key_];
  }
  ~HeldRecord() override {
    Held& h = HeldRecords();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.counts.find(key_);
    if (it != h.counts.end() && --it->second == 0) h.counts.erase(it);
  }

 private:
  std::string key_;
};

std::string RecordText(const AlterationRecord& record, const std::string& holder) {
  std::ostringstream out;
  out << kFirstLine << "\n";
  out << "table\t" << Clean(record.table) << "\n";
  out << "holder\t" << Clean(holder) << "\n";
  out << "step\t" << Clean(record.step) << "\n";
  out << "advice\t" << Clean(record.advice) << "\n";
  for (const AlterationCopy& c : record.copies) {
    out << "copy\t" << Clean(c.entry) << "\t" << Clean(c.copy);
    // A copy without a digest is one a record of the earlier form named:
    // written again as such.
    if (c.digest) out << "\t" << c.digest->size << "\t" << Hex(c.digest->sum);
    out << "\n";
  }
  const std::string body = out.str();
  return body + "end\t" + Hex(SumOf(body)) + "\n";
}

// A record of this form: every line known, the checksum right, nothing
// after its end.  Returns what is wrong, empty when nothing is.
std::string ParseRecord(const std::string& text, AlterationRecord* r) {
  const size_t end = text.rfind("end\t");
  if (end == std::string::npos || (end > 0 && text[end - 1] != '\n')) return "it has no end";
  const std::string tail = text.substr(end);
  uint64_t sum = 0;
  if (tail.size() != 4 + 16 + 1 || tail.back() != '\n' || !ParseHex(tail.substr(4, 16), &sum)) {
    return "its end is damaged";
  }
  if (SumOf(text.substr(0, end)) != sum) return "its checksum does not match";
  std::istringstream in(text.substr(0, end));
  std::string line;
  std::getline(in, line);
  for (int number = 2; std::getline(in, line); ++number) {
    const std::vector<std::string> f = Fields(line);
    if (f[0] == "table" && f.size() == 2) {
      r->table = f[1];
    } else if (f[0] == "holder" && f.size() == 2) {
      r->holder = f[1];
    } else if (f[0] == "step" && f.size() == 2) {
      r->step = f[1];
    } else if (f[0] == "advice" && f.size() == 2) {
      r->advice = f[1];
    } else if (f[0] == "copy" && f.size() == 5) {
      FileDigest d;
      if (!ParseSize(f[3], &d.size) || !ParseHex(f[4], &d.sum)) {
        return "line " + std::to_string(number) + " is damaged";
      }
      r->copies.push_back({f[1], f[2], d});
    } else if (f[0] == "copy" && f.size() == 3) {
      r->copies.push_back({f[1], f[2], std::nullopt});
    } else {
      return "line " + std::to_string(number) + " is damaged";
    }
  }
  if (r->table.empty()) return "it names no table";
  return "";
}

// A record of the earlier form, as that form was read.
std::string ParseEarlierRecord(const std::string& text, AlterationRecord* r) {
  bool ended = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> f = Fields(line);
    if (f[0] == "table" && f.size() == 2) {
      r->table = f[1];
    } else if (f[0] == "step" && f.size() <= 2) {
      r->step = f.size() == 2 ? f[1] : "";
    } else if (f[0] == "advice" && f.size() <= 2) {
      r->advice = f.size() == 2 ? f[1] : "";
    } else if (f[0] == "copy" && f.size() == 3) {
      r->copies.push_back({f[1], f[2], std::nullopt});
    } else if (f[0] == "end" && f.size() == 1) {
      ended = true;
    }
  }
  if (!ended) return "it has no end";
  if (r->table.empty()) return "it names no table";
  return "";
}

// Whether the file `path` has the digest `want`; else what differs.
std::string Differs(Env* env, const std::string& path, const FileDigest& want) {
  try {
    const uint64_t size = env->Open(path, OpenMode::kRead)->Size();
    if (size != want.size) {
      return "has " + std::to_string(size) + " bytes, " + std::to_string(want.size) +
             " when it was taken";
    }
    if (DigestFile(env, path) != want)
      return "is garbled: its checksum differs from when it was taken";
  } catch (const EngineError& e) {
    return std::string("cannot be read (") + e.what() + ")";
  }
  return "";
}

// A record read whole from `f`.  Raises kCorrupt for a file that is not
// one (its message says what is wrong with it).
AlterationRecord ReadRecord(File& f) {
  std::string text(static_cast<size_t>(std::min<uint64_t>(f.Size(), 1u << 20)), '\0');
  text.resize(f.Read(0, text.size(), text.data()));
  AlterationRecord r;
  std::string why;
  if (text.compare(0, std::strlen(kFirstLine) + 1, std::string(kFirstLine) + "\n") == 0) {
    why = ParseRecord(text, &r);
  } else if (text.compare(0, 6, "table\t") == 0) {
    why = ParseEarlierRecord(text, &r);
  } else {
    why = text.empty() ? "it is empty" : "it does not begin as a record does";
  }
  // The file is renamed into place only once written whole: what is wrong
  // was done to it since.
  if (!why.empty()) Corrupt(f.path(), "damaged record of an alteration in progress (" + why + ")");
  return r;
}

// How many times a taker follows a record that was replaced under it.
constexpr int kTakeRounds = 3;

// Raises kBusy for the record `f`, which another program holds (altering
// its table, or finishing or undoing an alteration cut short).
[[noreturn]] void FailTaken(File& f) {
  const std::string what =
      ": table is busy (being altered, or its alteration finished or undone, by another "
      "program right now)";
  std::string table;
  try {
    table = FileText(ReadRecord(f).table);
  } catch (const EngineError&) {
    // Being written again: the table goes unnamed.
  }
  if (table.empty()) FailFile(ErrorKind::kBusy, f.path(), "a table of its directory" + what);
  throw EngineError(ErrorKind::kBusy, table + what);
}

}  // namespace

FileDigest DigestFile(Env* env, const std::string& path) {
  std::unique_ptr<File> f = env->Open(path, OpenMode::kRead);
  constexpr size_t kChunk = size_t{1} << 20;
  static_assert(kChunk % Summer::kStripe == 0, "only the last piece may end inside a stripe");
  std::string buf(kChunk, '\0');
  Summer summer;
  const uint64_t size = f->Size();
  for (uint64_t at = 0; at < size;) {
    const size_t got = f->Read(at, kChunk, buf.data());
    if (got == 0) break;
    summer.Add(buf.data(), got);
    at += got;
    if (got % Summer::kStripe != 0) break;  // the end (the file shrank)
  }
  return FileDigest{size, summer.Sum()};
}

std::unique_ptr<File> WriteAlterationRecord(Env* env, const std::string& dir,
                                            const AlterationRecord& record) {
  const std::string path = JoinPath(dir, kAlterationRecordFile);
  const std::string tmp = TemporaryName(path);
  std::unique_ptr<File> f = env->Open(tmp, OpenMode::kCreate);
  f->TryLock(kRecordLock, true);  // a file of its own: nobody else holds it
  f->Write(0, RecordText(record, env->Identity()));
  f->Sync();
  // Marked as held before it takes the record's name: from then on this
  // program's own opens of the table must go through.
  auto held = std::make_unique<HeldRecord>(std::move(f), DirKey(env, dir));
  env->Rename(tmp, path);
  env->SyncDir(dir);
  return held;
}

bool AlterationInProgress(Env* env, const std::string& dir) {
  const std::string path = JoinPath(dir, kAlterationRecordFile);
  if (!env->FileExists(path)) return false;
  // A shared lock is enough to tell: the writer holds the byte exclusive,
  // and two that ask at once do not stand in each other's way.
  std::unique_ptr<File> f = env->Open(path, OpenMode::kRead);
  return !f->TryLock(kRecordLock, false);
}

std::optional<AlterationRecord> ReadAlterationRecord(Env* env, const std::string& dir) {
  const std::string path = JoinPath(dir, kAlterationRecordFile);
  if (!env->FileExists(path)) return std::nullopt;
  return ReadRecord(*env->Open(path, OpenMode::kRead));
}

std::optional<AlterationRecord> TakeAlterationRecord(Env* env, const std::string& dir,
                                                     std::unique_ptr<File>* held) {
  const std::string path = JoinPath(dir, kAlterationRecordFile);
  // Each round that finds the record replaced takes the one that stands
  // there now; a name that keeps changing is another program at work.
  for (int round = 0; round < kTakeRounds; ++round) {
    const FileInfo named = env->GetFileInfo(path);
    if (named.kind == FileInfo::Kind::kNone) return std::nullopt;
    std::unique_ptr<File> f;
    try {
      f = env->Open(path, OpenMode::kReadWrite);
    } catch (const EngineError&) {
      if (!env->FileExists(path)) return std::nullopt;  // removed meanwhile
      throw;
    }
    if (!f->TryLock(kRecordLock, true)) FailTaken(*f);
    // Locked: nobody else can finish it now.  The record is never changed
    // in place (a new one is renamed over it), so the file locked is the
    // record only if the name still leads where it led before the open.
    const FileInfo now = env->GetFileInfo(path);
    if (now.kind == FileInfo::Kind::kNone) return std::nullopt;  // finished meanwhile
    if (named.inode != 0 && (now.device != named.device || now.inode != named.inode)) continue;
    AlterationRecord record = ReadRecord(*f);
    *held = std::make_unique<HeldRecord>(std::move(f), DirKey(env, dir));
    return record;
  }
  FailFile(ErrorKind::kBusy, path,
           "the record of an alteration in progress keeps being replaced: another program is "
           "working on it");
}

void RemoveAlterationRecord(Env* env, const std::string& dir) {
  const std::string path = JoinPath(dir, kAlterationRecordFile);
  env->Remove(TemporaryName(path));
  env->Remove(path);
  env->SyncDir(dir);
}

std::vector<std::string> UntrustedCopies(Env* env, const std::string& dir,
                                         const AlterationRecord& record) {
  std::vector<std::string> faults;
  for (const AlterationCopy& c : record.copies) {
    const std::string name = FileText(c.copy);
    if (!c.digest) {
      faults.push_back(name +
                       " cannot be verified (the record, of an earlier version, holds no "
                       "checksum of it)");
      continue;
    }
    const std::string copy = JoinPath(dir, c.copy);
    if (env->FileExists(copy)) {
      const std::string what = Differs(env, copy, *c.digest);
      if (!what.empty()) faults.push_back(name + " " + what);
    } else if (!env->FileExists(JoinPath(dir, c.entry)) ||
               !Differs(env, JoinPath(dir, c.entry), *c.digest).empty()) {
      // Gone, and not because it was renamed over its entry already.
      faults.push_back(name + " is missing");
    }
  }
  return faults;
}

std::string DescribeUnfinishedAlteration(const AlterationRecord& record) {
  std::string copies;
  for (const AlterationCopy& c : record.copies)
    copies += (copies.empty() ? "" : ", ") + FileText(c.copy);
  std::string s =
      FileText(record.table) + ": unfinished alteration (cut short at: " + record.step + ")";
  if (!copies.empty()) s += "; the table before it is kept in " + copies;
  if (!record.advice.empty()) s += "; " + record.advice;
  return s;
}

std::string DescribeAlterationInProgress(const std::string& file, const AlterationRecord& record) {
  return FileText(file) + ": table is busy (being altered right now by " +
         (record.holder.empty() ? "another program" : record.holder) + ")";
}

void RefuseUnderAlteration(Env* env, const std::string& dir, const std::string& file) {
  const std::string path = JoinPath(dir, kAlterationRecordFile);
  if (!env->FileExists(path) || HeldHere(env, dir)) return;
  bool running = false;
  std::optional<AlterationRecord> record;
  std::string damage;
  try {
    running = AlterationInProgress(env, dir);
    record = ReadAlterationRecord(env, dir);
  } catch (const EngineError& e) {
    if (!env->FileExists(path)) return;  // the alteration ended meanwhile
    damage = e.kind() == ErrorKind::kCorrupt
                 ? e.what()
                 : FileText(path) + ": the record of an alteration in progress cannot be read (" +
                       e.what() + ")";
  }
  if (!damage.empty()) {
    if (running) {
      FailFile(ErrorKind::kBusy, file,
               "table is busy (a table of its directory is being altered right now by "
               "another program)");
    }
    FailFile(ErrorKind::kInvalid, file,
             "not opened: " + damage +
                 ", so any table of its directory may be half altered; run the structure check: "
                 "it says what to do");
  }
  if (!record || !SameFileName(BaseOf(record->table), BaseOf(file))) return;
  if (running) throw EngineError(ErrorKind::kBusy, DescribeAlterationInProgress(file, *record));
  throw EngineError(ErrorKind::kInvalid, DescribeUnfinishedAlteration(*record));
}

}  // namespace pdx
