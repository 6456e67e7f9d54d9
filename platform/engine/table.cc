#include "platform/engine/table.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>

#include "platform/engine/alteration_record.h"
#include "platform/engine/check.h"
#include "platform/engine/error.h"
#include "platform/engine/internal/binary_search.h"
#include "platform/engine/internal/blob_file.h"
#include "platform/engine/internal/blob_store.h"
#include "platform/engine/internal/chain_scan.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/index_tree.h"
#include "platform/engine/internal/index_upkeep.h"
#include "platform/engine/internal/journal_recovery.h"
#include "platform/engine/internal/key.h"
#include "platform/engine/internal/open_tables.h"
#include "platform/engine/internal/pager.h"
#include "platform/engine/internal/primary_index.h"
#include "platform/engine/internal/record_source.h"
#include "platform/engine/internal/restructure.h"
#include "platform/engine/internal/secondary_index.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

// Changes are refused before anything is written, BLOBs included.
void RequireWritable(bool writable, const std::string& path) {
  if (!writable) FailFile(ErrorKind::kInvalid, path, "file is open for reading only");
}

// Whether `name` is, without regard to case, a directory in `dir`.
bool IsDirectoryEntry(Env* env, const std::string& dir, const std::string& name) {
  if (env->DirectoryExists(JoinPath(dir, name))) return true;
  if (!env->DirectoryExists(dir)) return false;
  for (const std::string& entry : EntriesLike(env, dir, name)) {
    if (SameFileName(entry, name) && env->DirectoryExists(JoinPath(dir, entry))) return true;
  }
  return false;
}

// Locks on the .DB file: every user holds kStructureLock shared, a
// restructure holds it exclusive; writers hold kWriteLock exclusive (a file
// copy holds it shared).  Their bytes are those of env.h, which the file
// utilities take too.
constexpr uint64_t kStructureLock = kStructureLockByte;
constexpr uint64_t kWriteLock = kWriteLockByte;

// The caller's own open of the table is counted among the marks.
[[noreturn]] void Busy(const std::string& path) {
  if (OpenTableCount(path) > 1) {
    throw TableOpenHere(FileText(path) + ": table is busy (it is open in this program)");
  }
  FailFile(ErrorKind::kBusy, path, "table is busy (another program is using it)");
}

// A table whose journal this user cannot carry out: it may not write the
// table's files.  Recovery is the first open by one who may.
[[noreturn]] void AwaitsRecovery(const std::string& path, const std::string& why) {
  FailFile(ErrorKind::kIo, path,
           "table needs recovery: a batch of changes to it was cut short, and it cannot be read "
           "until a user who may write its files opens it once, with any program of this "
           "project, which finishes or undoes the batch (" +
               why + ")");
}

// The note of a change committed whose files could not all be written
// (`cause`, the failure's message).
std::string CommittedNote(const std::string& path, const std::string& cause) {
  return FileText(path) + ": the change is committed, but the table's files could not all be " +
         "written (" + cause + "); the table's journal keeps it, and it is written when the " +
         "table is next opened";
}

// Whether this user may write the table's .DB; `why` gets the system's word.
bool MayWrite(Env* env, const std::string& path, std::string* why) {
  try {
    env->Open(path, OpenMode::kReadWrite);
    return true;
  } catch (const EngineError& e) {
    *why = e.what();
    return false;
  }
}

// A batch of changes was cut short (the program died, the power went, the
// disk filled): the journal beside the table finishes its committed part
// and puts the rest back as it was before the batch.  Only a program that
// has the table alone may do it; one whose user cannot write the files says
// who must open the table.  A recovery that the disk has no room for, or
// that others reading the table keep from being made, leaves a reader the
// table as the recovery would leave it (returned: the files seen through
// the journal); a writer is told what to free, or that the table is busy.
// Null when the table needs nothing (recovered, or a live writer's
// journal).
std::unique_ptr<JournalView> RecoverBatch(Env* env, const std::string& dir, const std::string& file,
                                          bool writable) {
  const std::string path = JoinPath(dir, file);
  OpenTableMark mark(path);  // counted as this program's open, as Busy expects
  std::unique_ptr<File> lock = env->Open(path, OpenMode::kRead);
  if (!lock->TryLock(kStructureLock, true)) {
    if (!lock->TryLock(kWriteLock, false)) {
      // A writer that holds the table keeps its journal between batches
      // (doc/journal.md): not hot, and the files hold what it has
      // written.  A batch of its under way (or left pending by a failure)
      // keeps others out.
      if (lock->TryLock(kBatchLockByte, false)) return nullptr;
      Busy(path);
    }
    // No writer: another user holds the table alone (a restructure, a
    // recovery), or others read it, or this user cannot take the lock
    // alone because it may not write the file (a lock alone needs a file
    // open for writing).  Another reader leaves a reader the table as the
    // recovery will leave it, through the journal.
    if (!lock->TryLock(kStructureLock, false)) Busy(path);
    std::string why;
    if (!MayWrite(env, path, &why)) AwaitsRecovery(path, why);
    if (!writable) return std::make_unique<JournalView>(env, dir, file);
    Busy(path);
  }
  if (!HasJournal(env, dir, file)) return nullptr;  // another program recovered it meanwhile
  try {
    RollBackJournal(env, dir, file);
    return nullptr;
  } catch (const DiskFull& e) {
    // What the recovery wrote so far it writes again next time.
    auto view = std::make_unique<JournalView>(env, dir, file);
    if (!writable) return view;
    const uint64_t kib = (view->growth() + 1023) / 1024;
    throw DiskFull(FileText(path) +
                   ": a batch of changes to the table must be finished before it can be "
                   "changed, and the disk has no room for it (" +
                   e.what() + "): free at least " + std::to_string(std::max<uint64_t>(kib, 1)) +
                   " KiB on the disk that holds " + FileText(dir) +
                   ", then open the table again; until then it can be read as last committed");
  } catch (const EngineError& e) {
    std::string why;
    if (!MayWrite(env, path, &why)) AwaitsRecovery(path, why);
    FailFile(ErrorKind::kIo, path,
             "a batch of changes to the table was cut short, and finishing or undoing it "
             "failed (" +
                 std::string(e.what()) + "); the next open of the table tries again");
  }
}

}  // namespace

// The table's records as the engine's parts read them.
class Table::Records final : public RecordSource {
 public:
  explicit Records(Table& t) : t_(t) {}
  const std::string& name() const override { return t_.name(); }
  const std::string& dir() const override { return t_.dir(); }
  const Header& header() const override { return t_.header(); }
  DataFile& data_file() override { return t_.data_file(); }
  void CheckBlob(const FieldDef& f, const char* field_bytes) override {
    t_.CheckBlob(f, field_bytes);
  }
  Pager* pager() override { return t_.pager(); }

 private:
  Table& t_;
};

// The state of an open table.
struct Table::Rep {
  // Keyed tables: the first key of every block of the chain, in order,
  // loaded when first needed and kept in step with every change.
  struct BlockKey {
    std::string key;
    uint16_t block;
    // The block's record count when last read; -1 when the block changed
    // since (so that writing the .PX reads only those).
    int records = -1;
  };
  Env* env = nullptr;
  // The files seen through a journal that could not be carried out (env
  // is then this), for a reader.
  std::unique_ptr<JournalView> view;
  std::string dir;
  std::string name;
  std::unique_ptr<DataFile> db;
  OpenTableMark open_mark;       // while the table is open
  BlobStore blobs;               // the .MB and the lifetimes of its BLOBs
  std::unique_ptr<Pager> pager;  // the door of every write to the files
  bool flush_failed = false;     // the last flush raised
  bool discarded = false;        // Discard: nothing more is written
  // A batch reached its commit point, but its files were not all written:
  // the journal holds it and writes it (FinishCommitted); the table takes
  // no more changes.
  bool behind = false;
  // Why changes are refused although the table was opened for writing.
  std::string refusal;
  bool journaling = true;
  bool writable = false;
  KeyOrder key_order;
  std::vector<BlockKey> block_keys;
  bool dir_loaded = false;
  bool index_dirty = false;
  // The .PX: changed row by row in place (px_tree) while it is known to be
  // in step with the block chain, else built whole (in memory, written
  // where it differs: px) at the next flush.
  std::unique_ptr<PrimaryIndexFile> px;
  std::unique_ptr<IndexTree> px_tree;
  // The .PX as read for Seek before the directory is loaded (px_read_tried:
  // looked for).
  std::unique_ptr<DataFile> px_read;
  bool px_read_tried = false;
  // Whether the .PX must be built whole at the next flush (the directory
  // was loaded anew, a change the tree could not follow); otherwise the
  // blocks whose rows (count, first key) may differ from the tree's.
  bool px_reshaped = true;
  std::vector<uint16_t> px_changed;
  std::vector<SecondaryIndex> secondaries;
  bool secondaries_stale = false;  // to be built whole at the flush
  std::unique_ptr<IndexUpkeep> upkeep;
  uint64_t generation = 0;
  uint64_t index_builds = 0;
  std::vector<int> field_offsets;
  bool blob_fields = false;  // whether any field is a BLOB (with field_offsets)
  std::string read_copy, update_old, update_new;  // scratch of ReadInto and Update
  std::unique_ptr<Records> records;               // RecordsOf
};

Table::Table() : rep_(std::make_unique<Rep>()) {
  rep_->records = std::make_unique<Records>(*this);
}

RecordSource& RecordsOf(Table& table) {
  return *table.rep_->records;
}

const std::string& Table::name() const {
  return rep_->name;
}
const std::string& Table::dir() const {
  return rep_->dir;
}
const std::vector<FieldDef>& Table::fields() const {
  return rep_->db->header().fields;
}
const Header& Table::header() const {
  return rep_->db->header();
}
int Table::key_fields() const {
  return rep_->db->header().num_key_fields;
}
uint32_t Table::record_count() const {
  return rep_->db->header().num_records;
}
int Table::file_version() const {
  return rep_->db->header().version;
}
int Table::block_size() const {
  return rep_->db->header().block_size();
}
int Table::code_page() const {
  return rep_->db->header().code_page;
}
const std::string& Table::sort_order_id() const {
  return rep_->db->header().sort_order_id;
}
bool Table::has_blob_file() const {
  return rep_->blobs.file() != nullptr;
}
void Table::TrimCache() {
  rep_->db->TrimCache();
}
const std::vector<SecondaryIndex>& Table::secondary_indexes() const {
  return rep_->secondaries;
}
const KeyOrder& Table::key_order() const {
  return rep_->key_order;
}
uint64_t Table::index_generation() const {
  return rep_->generation;
}
uint64_t Table::index_builds() const {
  return rep_->index_builds;
}
Pager* Table::pager() {
  return rep_->journaling ? rep_->pager.get() : nullptr;
}
Journal* Table::journal() {
  return pager() != nullptr ? pager()->journal() : nullptr;
}
DataFile& Table::data_file() {
  return *rep_->db;
}
Env* Table::env() const {
  return rep_->env;
}

std::unique_ptr<File> HoldTable(Env* env, const std::string& dir, const std::string& file) {
  const std::string path = JoinPath(dir, file);
  std::unique_ptr<File> f = env->Open(path, OpenMode::kRead);
  if (!f->TryLock(kStructureLock, false) || !f->TryLock(kWriteLock, true)) {
    RefuseUnderAlteration(env, dir, file);
    Busy(path);
  }
  RefuseUnderAlteration(env, dir, file);
  return f;
}

void HoldTableAlone(File& held) {
  if (!held.TryLock(kStructureLock, true)) Busy(held.path());
}

std::unique_ptr<Table> Table::Open(const std::string& dir, const std::string& name, bool writable,
                                   Env* env) {
  return OpenFile(dir, name, writable, writable, env);
}

std::unique_ptr<Table> OpenUnverified(const std::string& dir, const std::string& name, Env* env) {
  return Table::OpenFile(dir, name, true, false, env);
}

std::unique_ptr<Table> Table::OpenFile(const std::string& dir, const std::string& name,
                                       bool writable, bool verify, Env* env) {
  std::string wanted = TableFileName(name);
  std::string found = FindTableFile(env, dir, wanted);
  if (found.empty()) {
    if (IsDirectoryEntry(env, dir, wanted)) {
      FailFile(ErrorKind::kInvalid, JoinPath(dir, wanted), "is a directory, not a table");
    }
    FailFile(ErrorKind::kNotFound, JoinPath(dir, wanted), "table does not exist");
  }
  // A table under an alteration on record is not read, nor written by a
  // recovery, as it stands: it holds neither its old content nor its new
  // one, and its files may be between two states.  Asked again once the
  // table is held, so that an alteration that began meanwhile is seen too.
  RefuseUnderAlteration(env, dir, found);
  std::unique_ptr<JournalView> view;
  if (HasJournal(env, dir, found)) view = RecoverBatch(env, dir, found, writable);
  std::unique_ptr<Table> t(new Table());
  // A reader of a table whose journal the disk has no room to carry out
  // reads the files through it.
  Env* const files = view != nullptr ? view.get() : env;
  t->rep_->view = std::move(view);
  t->rep_->env = files;
  t->rep_->dir = dir;
  t->rep_->name = found;
  t->rep_->writable = writable;
  t->rep_->db = DataFile::Open(files, JoinPath(dir, found), writable);
  t->rep_->open_mark = OpenTableMark(t->rep_->db->path());
  if (!t->rep_->db->file().TryLock(kStructureLock, false)) {
    RefuseUnderAlteration(env, dir, found);  // the better word for it
    Busy(t->rep_->db->path());
  }
  RefuseUnderAlteration(env, dir, found);
  // The family's entries answer what the open looks for in the directory.
  const std::vector<std::string> entries = ListFamilyEntries(files, dir, BaseOf(found));
  if (NeedsRecovery(entries, found)) {
    // A restructure was cut short.  Finish or undo it, alone.
    if (!t->rep_->db->file().TryLock(kStructureLock, true)) Busy(t->rep_->db->path());
    t->rep_->db.reset();
    t->rep_->open_mark = OpenTableMark();
    RecoverTable(env, dir, found);
    return OpenFile(dir, name, writable, verify, env);
  }
  if (writable && !t->rep_->db->file().TryLock(kWriteLock, true)) Busy(t->rep_->db->path());
  const Header& h = t->rep_->db->header();
  if (h.file_type != static_cast<uint8_t>(FileType::kTable) &&
      h.file_type != static_cast<uint8_t>(FileType::kKeyedTable)) {
    Corrupt(t->rep_->db->path(), "not a table (file type " + std::to_string(h.file_type) + ")");
  }
  if (h.num_key_fields > 0)
    t->rep_->key_order = PrimaryKeyOrder(h.fields, h.num_key_fields, h.sort_order);
  const std::vector<std::string> rows_files = ListIndexRowsFiles(entries, BaseOf(found));
  if (!rows_files.empty()) {
    t->rep_->secondaries = FindSecondaryIndexes(files, dir, rows_files, h);
    if (writable && !h.has_extension()) {
      FailFile(ErrorKind::kUnsupported, t->rep_->db->path(),
               "secondary indexes of tables before level 4 cannot be kept up to date");
    }
  }
  bool blobs = false;
  for (const FieldDef& f : h.fields) blobs = blobs || IsBlobType(f.type);
  std::unique_ptr<BlobFile> held_mb;
  if (blobs) {
    std::string mb = FindTableFile(files, dir, WithExtension(found, "MB"));
    if (!mb.empty()) held_mb = BlobFile::Open(files, JoinPath(dir, mb), writable);
  }
  t->rep_->blobs.Open(t->rep_->env, JoinPath(dir, WithExtension(found, "MB")), writable,
                      std::move(held_mb));
  BlobFile* const mb_file = t->rep_->blobs.file();
  // A writer builds on the table's chain and counters: a damaged table is
  // refused before anything of it can change.
  // A large table verified before whose files are as they were then is
  // not walked again (KnownSound).  The stamps are taken before the walk: a
  // change made during it leaves the files with other stamps.
  if (verify) t->VerifyStructureUnlessKnown();
  if (writable) {
    // The table is whole: from here on it writes, each batch guarded.  A
    // table whose open failed never gets here and never writes.
    t->rep_->pager = std::make_unique<Pager>(files, dir, found);
    t->rep_->pager->SetRedo(true);
    t->rep_->db->file().TryLock(kBatchLockByte, false);
    t->rep_->pager->SetBatchLock(&t->rep_->db->file());
    t->rep_->db->SetPager(t->rep_->pager.get());
    if (mb_file != nullptr) mb_file->SetPager(t->rep_->pager.get());
  }
  return t;
}

void Table::Create(const std::string& dir, const std::string& name,
                   const std::vector<FieldDef>& fields, int key_fields, Env* env,
                   uint64_t records) {
  std::string file = TableFileName(name);
  std::string path = JoinPath(dir, file);
  // The entries named `file` without regard to case: a file among them is
  // the table, else a directory stands in its way.
  std::vector<std::string> named;
  if (env->DirectoryExists(dir)) {
    for (const std::string& e : env->ListDirFamily(dir, BaseOf(file))) {
      if (SameFileName(e, file)) named.push_back(e);
    }
  }
  for (const std::string& e : named) {
    if (env->FileExists(JoinPath(dir, e)))
      FailFile(ErrorKind::kInvalid, path, "table already exists");
  }
  for (const std::string& e : named) {
    if (env->DirectoryExists(JoinPath(dir, e))) {
      FailFile(ErrorKind::kInvalid, path, "is a directory, not a table");
    }
  }
  if (fields.empty()) FailFile(ErrorKind::kInvalid, path, "a table needs at least one field");
  if (fields.size() > 255) FailFile(ErrorKind::kInvalid, path, "a table has at most 255 fields");
  if (key_fields < 0 || key_fields > static_cast<int>(fields.size())) {
    FailFile(ErrorKind::kInvalid, path, "bad number of key fields");
  }
  int record_size = 0;
  bool blobs = false;
  for (size_t k = 0; k < fields.size(); ++k) {
    ValidateFieldDef(fields[k]);
    for (size_t j = 0; j < k; ++j) {
      if (text::SameText(fields[j].name, fields[k].name)) {
        FailFile(ErrorKind::kInvalid, path, "duplicate field name " + fields[k].name);
      }
    }
    record_size += FieldBytes(fields[k]);
    blobs = blobs || IsBlobType(fields[k].type);
    // A BLOB's value lives in the .MB: the record holds only where it is.
    if (IsBlobType(fields[k].type) && static_cast<int>(k) < key_fields) {
      FailFile(ErrorKind::kInvalid, path,
               "field \"" + fields[k].name + "\" is a BLOB field and cannot be in the primary key");
    }
  }
  if (record_size > 32 * 1024 - kBlockHeaderSize)
    FailFile(ErrorKind::kInvalid, path, "record too large");
  RequireBlockRoom(path, record_size, records, kVersion7);
  Header h = BuildTableHeader(file, fields, key_fields,
                              key_fields > 0 ? FileType::kKeyedTable : FileType::kTable,
                              ChooseBlockCode(record_size, records, kVersion7));
  // A journal left by a table of this name that is gone (its files removed
  // behind the engine's back) guards nothing: it must not be applied to
  // the new table's files.
  const std::string orphan = JoinPath(dir, JournalFileName(BaseOf(file)));
  if (env->FileExists(orphan)) env->Remove(orphan);
  if (blobs) BlobFile::Create(env, JoinPath(dir, WithExtension(file, "MB")))->Sync();
  if (key_fields > 0) WritePrimaryIndex(env, JoinPath(dir, WithExtension(file, "PX")), h, {});
  DataFile::Create(env, path, std::move(h))->Sync();
  env->SyncDir(dir);
}

Table::~Table() {
  if (rep_->pager == nullptr) return;  // read only, or never opened whole
  // Close() reports errors; a table dropped without it is still written,
  // unless its last flush failed: then its batch is undone, so that the
  // files hold the table as it was before it (the next open would do the
  // same if this fails too).  A committed batch whose files were not all
  // written is written through the journal (or, failing that, by the next
  // open).
  if (!rep_->flush_failed && !rep_->behind) {
    try {
      Flush();
      rep_->pager->Checkpoint();
    } catch (const std::exception&) {
    }
  }
  if (rep_->behind) {
    try {
      FinishCommitted();
    } catch (const std::exception&) {
    }
    return;
  }
  if (rep_->flush_failed && rep_->pager != nullptr && rep_->pager->active()) {
    rep_->pager.reset();
    try {
      RollBackJournal(rep_->env, rep_->dir, rep_->name);
    } catch (const std::exception&) {
    }
  }
}

int Table::FieldIndex(const std::string& name) const {
  const auto& fs = fields();
  for (size_t k = 0; k < fs.size(); ++k) {
    if (fs[k].name == name) return static_cast<int>(k);
  }
  for (size_t k = 0; k < fs.size(); ++k) {
    if (text::SameText(fs[k].name, name)) return static_cast<int>(k);
  }
  return -1;
}

RecordId Table::First() {
  uint16_t b = rep_->db->header().first_block;
  if (b == 0) return RecordId{};
  if (rep_->db->PrevBlock(b) != 0) Corrupt(rep_->db->path(), "first block has a predecessor");
  if (rep_->db->RecordCount(b) > 0) return RecordId{b, 0};
  return Next(RecordId{b, -1});
}

RecordId Table::Next(RecordId id) {
  if (id.slot + 1 < rep_->db->RecordCount(id.block)) return RecordId{id.block, id.slot + 1};
  uint16_t b = id.block;
  // An empty block in the chain is passed over; the back link of each next
  // block must name the one before, which also rules out loops.
  for (;;) {
    uint16_t n = rep_->db->NextBlock(b);
    if (n == 0) return RecordId{};
    if (rep_->db->PrevBlock(n) != b) {
      Corrupt(rep_->db->path(), "block chain broken between blocks " + std::to_string(b) + " and " +
                                    std::to_string(n));
    }
    if (rep_->db->RecordCount(n) > 0) return RecordId{n, 0};
    b = n;
  }
}

const char* Table::RawRecord(RecordId id) {
  const char* rec = rep_->db->RecordIfHeld(id.block, id.slot);
  if (rec == nullptr) FailFile(ErrorKind::kInvalid, rep_->db->path(), "no record at this position");
  return rec;
}

std::string Table::ReadBlob(const FieldDef& f, const char* p) {
  return rep_->blobs.Read(f, p);
}

void Table::CheckBlob(const FieldDef& f, const char* p) {
  rep_->blobs.Check(f, p);
}

uint32_t Table::BlobLength(RecordId id, int field) {
  const char* rec = RawRecord(id);
  const FieldDef& f = fields()[static_cast<size_t>(field)];
  return DecodeBlobDescriptor(f, rec + Offsets()[static_cast<size_t>(field)]).length;
}

Value Table::ReadField(RecordId id, int field) {
  const char* rec = RawRecord(id);
  const int off = Offsets()[static_cast<size_t>(field)];
  const FieldDef& f = fields()[static_cast<size_t>(field)];
  if (IsBlobType(f.type)) {
    std::string s = ReadBlob(f, rec + off);
    return s.empty() ? Value::Null() : Value::Str(std::move(s));
  }
  return DecodeValue(f, rec + off);
}

const std::vector<int>& Table::Offsets() {
  const auto& fs = fields();
  if (rep_->field_offsets.size() != fs.size() + 1) {
    rep_->field_offsets = FieldOffsets(fs);
    rep_->blob_fields = false;
    for (const FieldDef& f : fs) rep_->blob_fields = rep_->blob_fields || IsBlobType(f.type);
  }
  return rep_->field_offsets;
}

Record Table::Read(RecordId id) {
  Record out;
  ReadInto(id, &out);
  return out;
}

void Table::ReadInto(RecordId id, Record* out) {
  const auto& fs = fields();
  const std::vector<int>& at = Offsets();
  const char* rec = RawRecord(id);
  if (rep_->blob_fields) {
    // A BLOB read may evict the record's block: the record is read from a copy.
    rep_->read_copy.assign(rec, rep_->db->record_size());
    rec = rep_->read_copy.data();
  }
  out->resize(fs.size());
  for (size_t k = 0; k < fs.size(); ++k) {
    const FieldDef& f = fs[k];
    Value& v = (*out)[k];
    if (IsBlobType(f.type)) {
      std::string s = ReadBlob(f, rec + at[k]);
      v = s.empty() ? Value::Null() : Value::Str(std::move(s));
    } else {
      DecodeValueInto(f, rec + at[k], &v);
    }
  }
}

void Table::Encode(const Record& rec, const char* old, std::string* encoded) {
  const auto& fs = fields();
  if (rec.size() != fs.size()) {
    FailFile(ErrorKind::kInvalid, rep_->db->path(),
             "record has " + std::to_string(rec.size()) + " values for " +
                 std::to_string(fs.size()) + " fields");
  }
  std::string& out = *encoded;
  out.assign(rep_->db->record_size(), '\0');
  // Every other field first: a value they refuse must not leave BLOBs
  // behind in the .MB that no record points at.
  int off = 0;
  for (size_t k = 0; k < fs.size(); ++k) {
    if (!IsBlobType(fs[k].type)) EncodeValue(fs[k], rec[k], out.data() + off);
    off += FieldBytes(fs[k]);
  }
  off = 0;
  for (size_t k = 0; k < fs.size(); ++k) {
    const FieldDef& f = fs[k];
    char* p = out.data() + off;
    off += FieldBytes(f);
    if (!IsBlobType(f.type)) continue;
    const Value& v = rec[k];
    if (v.null || v.s.empty()) continue;
    if (old != nullptr && ReadBlob(f, old + (p - out.data())) == v.s) {
      std::memcpy(p, old + (p - out.data()), f.size);  // unchanged: keep the stored blob
      continue;
    }
    size_t leader = static_cast<size_t>(f.size - 10);
    std::memcpy(p, v.s.data(), std::min(leader, v.s.size()));
    if (v.s.size() <= leader) {
      EncodeBlobDescriptor(f, BlobDescriptor{0, static_cast<uint32_t>(v.s.size()), 0}, p);
    } else {
      EncodeBlobDescriptor(f, rep_->blobs.Store(f, v.s, pager()), p);
    }
  }
}

void Table::ApplyAutoInc(Record* rec) {
  const Header& h = rep_->db->header();
  const auto& fs = fields();
  for (size_t k = 0; k < fs.size() && k < rec->size(); ++k) {
    if (fs[k].type == FieldType::kAutoInc && (*rec)[k].null) {
      (*rec)[k] = Value::Int(static_cast<int64_t>(h.auto_increment) + 1);
    }
  }
}

void Table::RaiseAutoInc(const Record& rec) {
  const auto& fs = fields();
  for (size_t k = 0; k < fs.size() && k < rec.size(); ++k) {
    if (fs[k].type == FieldType::kAutoInc && !rec[k].null && rec[k].i > 0 &&
        static_cast<uint64_t>(rec[k].i) > rep_->db->header().auto_increment) {
      rep_->db->mutable_header().auto_increment = static_cast<uint32_t>(rec[k].i);
    }
  }
}

void Table::LoadDirectory() {
  if (rep_->dir_loaded) return;
  // One pass over the file in its own order takes each block's head (links
  // and count) and first key; the chain, whose order is the keys' and not
  // the file's, is then walked here.
  ChainScan scan = ScanChain(*rep_->db, &rep_->key_order, false);
  BuildDirectory(scan);
}

void Table::BuildDirectory(ChainScan& scan) {
  rep_->block_keys.clear();
  rep_->px_reshaped = true;
  DataFile& db = *rep_->db;
  const Header& h = db.header();
  uint16_t prev = 0;
  size_t steps = 0;
  for (uint16_t b = h.first_block; b != 0; prev = b, b = scan.heads[b].next) {
    db.CheckBlockNumber(b);
    if (++steps > h.total_blocks || scan.heads[b].prev != prev) {
      Corrupt(db.path(), "block chain broken at block " + std::to_string(b));
    }
    const int count = RecordsIn(h, scan.heads[b]);
    if (count < 0)
      Corrupt(db.path(), "block " + std::to_string(b) + " has an impossible record count");
    if (count == 0) continue;
    Rep::BlockKey k{std::move(scan.first_keys[b]), b};
    k.records = count;
    rep_->block_keys.push_back(std::move(k));
  }
  rep_->dir_loaded = true;
}

void Table::VerifyStructureUnlessKnown() {
  BlobFile* const mb = rep_->blobs.file();
  std::vector<FileStamp> stamps(1 + (mb != nullptr ? 1 : 0));
  const bool stamped = WorthNotingSound(rep_->db->file().Size()) &&
                       rep_->db->file().Stamp(&stamps[0]) &&
                       (mb == nullptr || mb->file().Stamp(&stamps[1]));
  if (stamped && KnownSound(stamps)) return;
  VerifyStructure();
  if (stamped) NoteSound(stamps);
}

void Table::VerifyStructure() {
  const bool keyed = key_fields() > 0 && !rep_->dir_loaded;
  Offsets();  // learns whether any field is a BLOB
  ChainScan scan = ScanChain(*rep_->db, keyed ? &rep_->key_order : nullptr, rep_->blob_fields);
  const std::vector<std::string> faults = ChainFaults(RecordsOf(*this), scan, 1);
  if (!faults.empty()) {
    throw EngineError(ErrorKind::kCorrupt,
                      faults.front() + " (" + RepairAdvice(rep_->dir, rep_->name) + ")");
  }
  if (keyed) BuildDirectory(scan);
}

size_t Table::FindBlockFor(const char* key, int key_bytes) {
  LoadDirectory();
  // The last block whose first key is not above `key`.
  KeyOrder order = rep_->key_order;
  if (key_bytes < rep_->key_order.key_bytes()) {
    std::vector<KeyField> prefix;
    int bytes = 0;
    for (const KeyField& f : rep_->key_order.fields()) {
      if (bytes + f.bytes > key_bytes) break;
      prefix.push_back(f);
      bytes += f.bytes;
    }
    order = KeyOrder(prefix, rep_->db->header().sort_order, false);
  }
  size_t lo = PartitionPoint(size_t{0}, rep_->block_keys.size(), [&](size_t k) {
    return order.Compare(rep_->block_keys[k].key.data(), key) <= 0;
  });
  return lo == 0 ? 0 : lo - 1;
}

size_t Table::DirectoryPosition(RecordId id) {
  LoadDirectory();
  // The block's entry is where the key of one of its records leads; the
  // walk below is for a directory that disagrees with the blocks.
  const std::string key = rep_->key_order.Extract(rep_->db->Record(id.block, id.slot));
  const size_t at = FindBlockFor(key.data(), rep_->key_order.key_bytes());
  if (at < rep_->block_keys.size() && rep_->block_keys[at].block == id.block) return at;
  const uint16_t block = id.block;
  for (size_t i = 0; i < rep_->block_keys.size(); ++i) {
    if (rep_->block_keys[i].block == block) return i;
  }
  Corrupt(rep_->db->path(), "block " + std::to_string(block) + " is not in the block chain");
}

void Table::BulkLoad(const char* records, size_t count) {
  if (!rep_->refusal.empty()) FailFile(ErrorKind::kInvalid, rep_->db->path(), rep_->refusal);
  if (!rep_->writable) FailFile(ErrorKind::kInvalid, rep_->name, "table is open for reading only");
  const size_t rs = static_cast<size_t>(rep_->db->record_size());
  if (key_fields() > 0 && count > 0) {
    std::string last;
    if (record_count() > 0) {
      uint16_t b = rep_->db->header().last_block;
      last.assign(rep_->db->Record(b, rep_->db->RecordCount(b) - 1), rs);
    }
    const char* prev = last.empty() ? nullptr : last.data();
    for (size_t i = 0; i < count; prev = records + i * rs, ++i) {
      if (prev != nullptr && rep_->key_order.Compare(prev, records + i * rs) >= 0) {
        FailFile(ErrorKind::kInvalid, rep_->name,
                 "records for a bulk load are not in ascending key order");
      }
    }
  }
  rep_->db->BulkLoad(records, count);
  rep_->dir_loaded = false;
  rep_->index_dirty = rep_->index_dirty || key_fields() > 0;
  rep_->secondaries_stale = rep_->secondaries_stale || !rep_->secondaries.empty();
}

RecordId Table::InsertKeyed(const std::string& rec) {
  LoadDirectory();
  const std::string key = rep_->key_order.Extract(rec.data());
  rep_->index_dirty = true;
  if (rep_->block_keys.empty()) {
    // The directory lists every block of the chain: this one is empty.
    assert(rep_->db->header().first_block == 0);
    rep_->px_reshaped = true;
    uint16_t b = rep_->db->AddBlockAfter(0);
    rep_->db->InsertRecord(b, 0, rec.data());
    rep_->block_keys.push_back(Rep::BlockKey{key, b});
    return RecordId{b, 0};
  }
  size_t i = FindBlockFor(key.data(), rep_->key_order.key_bytes());
  uint16_t b = rep_->block_keys[i].block;
  int count = rep_->db->RecordCount(b);
  int slot = PartitionPoint(0, count, [&](int k) {
    return rep_->key_order.Compare(rep_->db->Record(b, k), rec.data()) < 0;
  });
  if (slot < count && rep_->key_order.Compare(rep_->db->Record(b, slot), rec.data()) == 0) {
    FailFile(ErrorKind::kKeyViolation, rep_->name, "key violation");
  }
  if (count >= rep_->db->capacity()) {
    rep_->block_keys[i].records = -1;
    rep_->px_changed.push_back(b);
    uint16_t nb = rep_->db->AddBlockAfter(b);
    if (slot == count && rep_->db->NextBlock(nb) == 0) {
      // Appending in key order: start a new last block instead of splitting.
      rep_->db->InsertRecord(nb, 0, rec.data());
      rep_->block_keys.insert(rep_->block_keys.begin() + static_cast<long>(i) + 1,
                              Rep::BlockKey{key, nb});
      PxBlockAdded(i, nb);
      return RecordId{nb, 0};
    }
    int half = count / 2;
    for (int s = half; s < count; ++s) {
      std::string moved(rep_->db->Record(b, s), rep_->db->record_size());
      rep_->db->InsertRecord(nb, s - half, moved.data());
    }
    for (int s = count - 1; s >= half; --s) rep_->db->RemoveRecord(b, s);
    RecordsMoved(nb, count - half);
    rep_->block_keys.insert(rep_->block_keys.begin() + static_cast<long>(i) + 1,
                            Rep::BlockKey{rep_->key_order.Extract(rep_->db->Record(nb, 0)), nb});
    PxBlockAdded(i, nb);
    if (slot > half) {
      ++i;
      b = nb;
      slot -= half;
    }
  }
  rep_->db->InsertRecord(b, slot, rec.data());
  if (slot == 0) {
    rep_->block_keys[i].key = key;
    PxKeyChanged(b);
  }
  rep_->block_keys[i].records = -1;
  rep_->px_changed.push_back(b);
  return RecordId{b, slot};
}

RecordId Table::Append(const Record& rec) {
  RequireChangeable();
  Record r = rec;
  ApplyAutoInc(&r);
  std::string bytes;
  Encode(r, nullptr, &bytes);
  RecordId id;
  if (key_fields() > 0) {
    try {
      id = InsertKeyed(bytes);
    } catch (const EngineError&) {
      rep_->blobs.FreeOf(fields(), bytes.data());
      throw;
    }
  } else {
    id.block = rep_->db->AppendRecord(bytes.data(), &id.slot);
  }
  RaiseAutoInc(r);
  if (IndexUpkeep* u = Upkeep()) {
    u->Added(bytes.data(), id.block, id.slot, record_count());
    LimitUpkeep();
  }
  return id;
}

RecordId Table::Update(RecordId id, const Record& rec) {
  RequireChangeable();
  // Scratch strings of the table: an update allocates nothing once they
  // have the room of a record.
  std::string& old = rep_->update_old;
  std::string& bytes = rep_->update_new;
  old.assign(RawRecord(id), rep_->db->record_size());
  Encode(rec, old.data(), &bytes);
  bool moves =
      key_fields() > 0 && std::memcmp(old.data(), bytes.data(), rep_->key_order.key_bytes()) != 0;
  if (moves && rep_->key_order.Compare(old.data(), bytes.data()) != 0) {
    RecordId same = Seek(rep_->key_order.Extract(bytes.data()));
    if (same.valid() && rep_->key_order.Compare(RawRecord(same), bytes.data()) == 0) {
      rep_->blobs.FreeOf(fields(), bytes.data(), old.data());  // only the blobs this call stored
      FailFile(ErrorKind::kKeyViolation, rep_->name, "key violation");
    }
  }
  // Release the blobs the new record no longer points at.
  rep_->blobs.FreeOf(fields(), old.data(), bytes.data());
  RaiseAutoInc(rec);
  RecordId at = id;
  if (!moves) {
    rep_->db->SetRecord(id.block, id.slot, bytes.data());
  } else {
    RemoveAt(id);
    at = InsertKeyed(bytes);
  }
  if (!rep_->secondaries.empty()) UpdateIndexes(old, bytes, at);
  return at;
}

void Table::UpdateIndexes(const std::string& old, const std::string& now, RecordId at) {
  IndexUpkeep* u = Upkeep();
  if (u == nullptr || !u->Touches(old.data(), now.data())) return;
  if (key_fields() == 0) {
    // The row names the record by its number, which is not at hand.
    rep_->secondaries_stale = true;
    rep_->upkeep->Discard();
    return;
  }
  u->Changed(old.data(), now.data(), at.block);
  LimitUpkeep();
}

void Table::RecordsMoved(uint16_t b, int count) {
  IndexUpkeep* u = Upkeep();
  if (u == nullptr) return;
  if (key_fields() == 0) {
    // An unkeyed table's rows are sorted by the block too: they would reorder.
    rep_->secondaries_stale = true;
    u->Discard();
    return;
  }
  for (int s = 0; s < count; ++s) u->Moved(rep_->db->Record(b, s), b);
  LimitUpkeep();
}

RecordId Table::Delete(RecordId id) {
  RequireChangeable();
  rep_->blobs.FreeOf(fields(), RawRecord(id));
  if (IndexUpkeep* u = Upkeep()) {
    if (key_fields() > 0) {
      u->Removed(RawRecord(id));
      LimitUpkeep();
    } else {
      // The records after it move up by one number: every row after it changes.
      rep_->secondaries_stale = true;
      u->Discard();
    }
  }
  uint16_t after = rep_->db->NextBlock(id.block);
  RemoveAt(id);
  // The block keeps its place unless it emptied and was released; the first
  // block may instead have taken over the records of the block after it.
  int left = rep_->db->RecordCount(id.block);
  if (id.slot < left) return id;
  if (left > 0) return Next(RecordId{id.block, left - 1});
  if (after == 0) return RecordId{};
  return rep_->db->RecordCount(after) > 0 ? RecordId{after, 0} : Next(RecordId{after, -1});
}

// Removes the record and keeps the chain (and the keyed directory) right.
// BLOBs are left alone: the caller frees them or keeps them.
void Table::RemoveAt(RecordId id) {
  bool keyed = key_fields() > 0;
  size_t pos = keyed ? DirectoryPosition(id) : 0;
  if (keyed) rep_->block_keys[pos].records = -1;
  rep_->db->RemoveRecord(id.block, id.slot);
  if (keyed) rep_->index_dirty = true;
  int left = rep_->db->RecordCount(id.block);
  if (left > 0) {
    if (keyed && id.slot == 0) {
      rep_->block_keys[pos].key = rep_->key_order.Extract(rep_->db->Record(id.block, 0));
      PxKeyChanged(id.block);
    }
    if (keyed) rep_->px_changed.push_back(id.block);
    return;
  }
  // The block is empty.  The first block stays in place: the records of the
  // block after it move into it, and that block is released instead.
  uint16_t next = rep_->db->NextBlock(id.block);
  if (id.block == rep_->db->header().first_block && next != 0) {
    int count = rep_->db->RecordCount(next);
    for (int s = 0; s < count; ++s) {
      std::string rec(rep_->db->Record(next, s), rep_->db->record_size());
      rep_->db->InsertRecord(id.block, s, rec.data());
    }
    for (int s = count - 1; s >= 0; --s) rep_->db->RemoveRecord(next, s);
    rep_->db->ReleaseBlock(next);
    RecordsMoved(id.block, count);
    if (keyed) {
      PxBlockRemoved(rep_->block_keys[pos + 1].key, next);
      rep_->block_keys[pos].key = rep_->block_keys[pos + 1].key;
      rep_->block_keys.erase(rep_->block_keys.begin() + static_cast<long>(pos) + 1);
      PxKeyChanged(id.block);
      rep_->px_changed.push_back(id.block);
    }
    return;
  }
  // The data file's invariant 3: the first block leaves the chain only as
  // its last one, when the table is left without records.
  assert(id.block != rep_->db->header().first_block || next == 0);
  if (keyed && next == 0 && id.block == rep_->db->header().first_block) {
    rep_->px_reshaped = true;  // no records left: the tree is built whole
  }
  rep_->db->ReleaseBlock(id.block);
  if (keyed) {
    PxBlockRemoved(rep_->block_keys[pos].key, id.block);
    rep_->block_keys.erase(rep_->block_keys.begin() + static_cast<long>(pos));
  }
}

RecordId Table::Seek(const std::string& key) {
  if (key_fields() == 0) FailFile(ErrorKind::kInvalid, rep_->name, "table has no primary key");
  std::vector<KeyField> prefix;
  int bytes = 0;
  for (const KeyField& f : rep_->key_order.fields()) {
    if (bytes + f.bytes > static_cast<int>(key.size())) break;
    prefix.push_back(f);
    bytes += f.bytes;
  }
  KeyOrder order(prefix, rep_->db->header().sort_order, false);
  // Loading the directory reads every block's head: a table opened for a
  // few lookups goes down the .PX instead.
  if (!rep_->dir_loaded) {
    Rep& r = *rep_;
    try {
      if (!r.px_read_tried) {
        r.px_read_tried = true;
        const std::string px = FindTableFile(r.env, r.dir, WithExtension(r.name, "PX"));
        if (!px.empty()) r.px_read = DataFile::Open(r.env, JoinPath(r.dir, px), false);
      }
      // Where the .PX leads is checked against the blocks; when they do not
      // bear it out (a .PX that lags behind), the directory decides.
      const uint16_t b = r.px_read ? TreeBlockBelow(*r.px_read, order, key.data()) : 0;
      uint16_t block = 0;
      int slot = 0;
      if (b != 0 && SeekFromBlock(*r.db, order, key.data(), b, &block, &slot)) {
        return block == 0 ? RecordId{} : RecordId{block, slot};
      }
    } catch (const EngineError& e) {
      // A damaged .PX is passed over; damaged blocks the directory reports.
      if (e.kind() != ErrorKind::kCorrupt) throw;
    }
  }
  if (rep_->block_keys.empty()) LoadDirectory();
  if (rep_->block_keys.empty()) return RecordId{};
  // The block that may hold the first match is the one before the first
  // block whose first key is not below `key`.
  size_t lo = PartitionPoint(size_t{0}, rep_->block_keys.size(), [&](size_t k) {
    return order.Compare(rep_->block_keys[k].key.data(), key.data()) < 0;
  });
  size_t i = lo == 0 ? 0 : lo - 1;
  uint16_t b = rep_->block_keys[i].block;
  int count = rep_->db->RecordCount(b);
  int slot = PartitionPoint(
      0, count, [&](int k) { return order.Compare(rep_->db->Record(b, k), key.data()) < 0; });
  if (slot < count) return RecordId{b, slot};
  return i + 1 < rep_->block_keys.size() ? RecordId{rep_->block_keys[i + 1].block, 0} : RecordId{};
}

IndexTree* Table::PxTree() {
  Rep& r = *rep_;
  if (r.px_reshaped || pager() == nullptr) {
    DropPxTree();
    return nullptr;
  }
  if (r.px_tree != nullptr) return r.px_tree.get();
  const std::string px = FindTableFile(r.env, r.dir, WithExtension(r.name, "PX"));
  if (px.empty()) {
    r.px_reshaped = true;
    return nullptr;
  }
  try {
    r.px_tree = IndexTree::Open(r.db.get(), DataFile::Open(r.env, JoinPath(r.dir, px), true),
                                r.key_order, r.key_order.key_bytes());
    if (r.px_tree == nullptr || r.px_tree->tree().header().index_levels == 0) {
      r.px_reshaped = true;
    }
  } catch (const EngineError& e) {
    if (e.kind() != ErrorKind::kCorrupt) throw;
    r.px_reshaped = true;
  }
  if (r.px_reshaped) {
    r.px_tree.reset();
    return nullptr;
  }
  r.px_tree->tree().SetPager(pager());
  // The whole build's copy of the file no longer holds once rows change.
  r.px.reset();
  return r.px_tree.get();
}

void Table::DropPxTree() {
  rep_->px_tree.reset();
  rep_->px_reshaped = true;
}

namespace {

// Runs `change` on the .PX in place; false when the tree turns out not to
// agree with the table (`change` returns false) or to be damaged: it is
// built whole at the next flush instead.
template <typename F>
bool ChangeTree(IndexTree* tree, F change) {
  if (tree == nullptr) return false;
  try {
    return change(*tree);
  } catch (const EngineError& e) {
    if (e.kind() != ErrorKind::kCorrupt) throw;
  }
  return false;
}

}  // namespace

void Table::PxBlockAdded(size_t at, uint16_t added) {
  const uint16_t b = rep_->block_keys[at].block;
  const bool done = ChangeTree(PxTree(), [&](IndexTree& t) {
    const std::optional<IndexTree::Path> path = t.PathTo(rep_->block_keys[at].key.data(), b);
    if (!path) return false;
    t.AddBlockAfter(*path, added);
    return true;
  });
  if (!done) DropPxTree();
  rep_->px_changed.push_back(added);
}

void Table::PxBlockRemoved(const std::string& key, uint16_t removed) {
  const bool done = ChangeTree(PxTree(), [&](IndexTree& t) {
    const std::optional<IndexTree::Path> path = t.PathTo(key.data(), removed, true);
    return path && t.RemoveBlock(*path);
  });
  if (!done) DropPxTree();
}

void Table::PxKeyChanged(uint16_t b) {
  // The tree's rows keep their order: the new first key still leads to the
  // block's row, which the fix-up then brings up to date.
  const bool done = ChangeTree(PxTree(), [&](IndexTree& t) {
    return t.FixUpBlock(rep_->key_order.Extract(rep_->db->Record(b, 0)).data(), b);
  });
  if (!done) DropPxTree();
}

void Table::StageIndex() {
  LoadDirectory();
  Rep& r = *rep_;
  if (IndexTree* tree = PxTree()) {
    // The rows of the blocks whose counts (or first keys) changed, and the
    // rows above them.
    std::vector<uint16_t>& changed = r.px_changed;
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    const bool done = ChangeTree(tree, [&](IndexTree& t) {
      for (uint16_t b : changed) {
        // A block released since holds no row of the tree any more.
        if (b > r.db->header().total_blocks || r.db->RecordCount(b) <= 0) continue;
        if (!t.FixUpBlock(r.key_order.Extract(r.db->Record(b, 0)).data(), b)) return false;
      }
      // The index's copy of the table's change counter.
      const uint8_t count = r.db->header().change_count;
      if (static_cast<uint8_t>(t.tree().header().raw[0x2C]) != count) {
        t.tree().mutable_header().raw[0x2C] = static_cast<char>(count);
      }
      t.tree().NoteChanges();
      return true;
    });
    if (done) return;
    DropPxTree();
  }
  std::vector<IndexLeaf> leaves;
  leaves.reserve(r.block_keys.size());
  for (Rep::BlockKey& k : r.block_keys) {
    if (k.records < 0) k.records = r.db->RecordCount(k.block);
    leaves.push_back(IndexLeaf{k.key, k.block, static_cast<uint32_t>(k.records)});
  }
  std::string px = FindTableFile(r.env, r.dir, WithExtension(r.name, "PX"));
  if (px.empty() || pager() == nullptr) {
    // Missing (made whole), or written without a journal: the whole file.
    r.px.reset();
    if (px.empty()) px = WithExtension(r.name, "PX");
    WritePrimaryIndex(r.env, JoinPath(r.dir, px), r.db->header(), leaves, pager());
    r.index_dirty = false;
    r.px_changed.clear();
    return;
  }
  if (r.px == nullptr) r.px = std::make_unique<PrimaryIndexFile>(r.env, JoinPath(r.dir, px));
  r.px->Stage(r.db->header(), leaves, pager());
}

void Table::WriteIndex() {
  if (!rep_->index_dirty) return;
  if (rep_->px_tree != nullptr) {
    rep_->px_tree->tree().Flush();
  } else if (rep_->px != nullptr) {
    rep_->px->Write(pager());
  }
  rep_->index_dirty = false;
  rep_->px_reshaped = false;
  rep_->px_changed.clear();
}

IndexUpkeep* Table::Upkeep() {
  if (rep_->secondaries.empty() || rep_->secondaries_stale) return nullptr;
  if (rep_->upkeep == nullptr) {
    rep_->upkeep = std::make_unique<IndexUpkeep>(rep_->env, rep_->dir, rep_->name,
                                                 rep_->db->header(), rep_->secondaries);
  }
  return rep_->upkeep.get();
}

void Table::LimitUpkeep() {
  // Each change in place costs a few blocks of each index and their images
  // in the journal; a build costs a walk over the table and the files
  // written anew.
  const size_t limit = 256 + record_count() / 256;
  if (rep_->upkeep->pending() <= limit * rep_->secondaries.size()) return;
  rep_->secondaries_stale = true;
  rep_->upkeep->Discard();
}

void Table::Flush() {
  if (rep_->pager == nullptr || rep_->discarded) return;  // read only, or dropped
  if (rep_->behind) {
    FinishCommitted();
    return;
  }
  rep_->flush_failed = true;
  // The rows of the indexes change first, in their blocks: one sync of the
  // journal then guards the blocks of the table and of its indexes.
  std::vector<SecondaryIndex> out_of_date;
  bool in_place = false;
  if (!rep_->secondaries_stale && rep_->upkeep != nullptr && rep_->upkeep->pending() > 0) {
    try {
      out_of_date = rep_->upkeep->Apply(pager(), record_count());
    } catch (...) {
      BuildIndexesLater();
      throw;
    }
    in_place = true;
  }
  Pager* p = pager();
  // The .PX is changed in place when it is there (a missing one is made whole).
  const bool px_ready =
      !rep_->index_dirty || rep_->px != nullptr || rep_->px_tree != nullptr ||
      !FindTableFile(rep_->env, rep_->dir, WithExtension(rep_->name, "PX")).empty();
  if (p != nullptr && p->CanRedo() && !rep_->secondaries_stale && out_of_date.empty() && px_ready) {
    // A redo batch: one sync of the journal commits it, then the files are
    // written without a sync.
    rep_->blobs.FreePending();
    const std::optional<std::string> unwritten = p->CommitRedo(
        [this] {
          if (rep_->upkeep) rep_->upkeep->NoteChanges();
          rep_->db->NoteChanges();
          if (BlobFile* mb = rep_->blobs.file()) mb->NoteChanges();
          if (rep_->index_dirty) StageIndex();
        },
        [this] {
          if (rep_->upkeep) rep_->upkeep->Write();
          rep_->db->Flush();
          if (BlobFile* mb = rep_->blobs.file()) mb->Flush();
          WriteIndex();
        });
    if (unwritten) {
      // The journal holds the batch: it is written from there (Close, or
      // the next open), and the change is reported as committed.
      rep_->behind = true;
      rep_->flush_failed = false;
      rep_->refusal =
          "its last batch of changes is committed but not yet written to its files, "
          "which the table's next open does: it takes no more changes until then";
      throw CommittedNotWritten(CommittedNote(rep_->db->path(), *unwritten));
    }
    if (in_place) ++rep_->generation;
    rep_->flush_failed = false;
    return;
  }
  FlushUndo(in_place, out_of_date);
}

void Table::BuildIndexesLater() {
  if (rep_->upkeep) rep_->upkeep->Discard();
  rep_->secondaries_stale = !rep_->secondaries.empty();
}

void Table::FlushUndo(bool in_place, const std::vector<SecondaryIndex>& out_of_date) {
  if (rep_->upkeep) rep_->upkeep->NoteChanges();
  rep_->db->NoteChanges();
  rep_->db->Flush();
  rep_->blobs.FreePending();
  if (BlobFile* mb = rep_->blobs.file()) mb->Flush();
  if (rep_->index_dirty) {
    StageIndex();
    WriteIndex();
  }
  try {
    if (rep_->secondaries_stale) {
      if (rep_->upkeep) rep_->upkeep->Discard();  // the build replaces the files it holds open
      BuildSecondaryIndexes(rep_->env, RecordsOf(*this), rep_->secondaries);
      rep_->index_builds += rep_->secondaries.size();
      rep_->secondaries_stale = false;
      ++rep_->generation;
    } else if (in_place) {
      rep_->upkeep->Write();
      BuildSecondaryIndexes(rep_->env, RecordsOf(*this), out_of_date);
      rep_->index_builds += out_of_date.size();
      ++rep_->generation;
    }
  } catch (...) {
    BuildIndexesLater();
    throw;
  }
  rep_->pager->CommitUndo([this] {
    rep_->db->file().Sync();
    if (BlobFile* mb = rep_->blobs.file()) mb->Sync();
    if (rep_->px) rep_->px->Sync();
    if (rep_->px_tree) rep_->px_tree->tree().file().Sync();
    if (rep_->upkeep) rep_->upkeep->Sync();
  });
  rep_->flush_failed = false;
}

void Table::FinishCommitted() {
  Rep& r = *rep_;
  // The recovery an open would make, made now: it writes the journal's
  // committed batches into the files.  The batch lock stays taken until it
  // is done, so that readers elsewhere do not read the files half written.
  r.pager->Abandon();
  try {
    RollBackJournal(r.env, r.dir, r.name);
  } catch (const std::exception& e) {
    throw CommittedNotWritten(CommittedNote(r.db->path(), e.what()));
  }
  r.behind = false;
  r.refusal =
      "its files were written through its journal after a failure: it takes no more "
      "changes until it is opened again";
  r.db->file().TryLock(kBatchLockByte, false);
  // The files hold every committed batch; what the handle still holds in
  // memory is no more than that.  It writes nothing more.
  r.journaling = false;
  r.db->SetPager(nullptr);
  if (BlobFile* mb = r.blobs.file()) mb->SetPager(nullptr);
  DropPxTree();
  r.upkeep.reset();
  r.pager.reset();
}

void Table::RequireChangeable() {
  if (!rep_->refusal.empty()) {
    FailFile(ErrorKind::kInvalid, rep_->db->path(), rep_->refusal);
  }
  RequireWritable(rep_->writable, rep_->db->path());
}

void Table::LockExclusive() {
  if (!rep_->db->file().TryLock(kStructureLock, true)) Busy(rep_->db->path());
}

void Table::SetAutoIncrement(uint32_t value) {
  if (value > rep_->db->header().auto_increment) rep_->db->mutable_header().auto_increment = value;
}

void Table::RefreshIndexes() {
  if (rep_->secondaries_stale || rep_->index_dirty ||
      (rep_->upkeep != nullptr && rep_->upkeep->pending() > 0))
    Flush();
}

RecordId Table::FindByKey(const std::string& key, uint16_t hint, int slot_hint) {
  const Header& h = rep_->db->header();
  if (hint >= 1 && hint <= h.total_blocks) {
    int count = rep_->db->RecordCount(hint);
    if (slot_hint >= 0 && slot_hint < count &&
        rep_->key_order.Compare(rep_->db->Record(hint, slot_hint), key.data()) == 0) {
      return RecordId{hint, slot_hint};
    }
    int slot = PartitionPoint(0, count, [&](int k) {
      return rep_->key_order.Compare(rep_->db->Record(hint, k), key.data()) < 0;
    });
    if (slot < count && rep_->key_order.Compare(rep_->db->Record(hint, slot), key.data()) == 0) {
      return RecordId{hint, slot};
    }
  }
  RecordId id = Seek(key);
  if (id.valid() && rep_->key_order.Compare(RawRecord(id), key.data()) == 0) return id;
  return RecordId{};
}

void Table::Discard() {
  if (rep_->pager == nullptr) return;  // read only
  // The destructor writes nothing after a failed flush and rolls back what
  // the journal guards: the same as a batch that never reached its commit.
  rep_->flush_failed = rep_->discarded = true;
  rep_->refusal = "its changes were discarded";
}

void Table::Close() {
  if (rep_->pager == nullptr || rep_->discarded) return;  // the destructor rolls back
  try {
    Flush();  // the indexes too: a failure here must reach the caller
  } catch (const CommittedNotWritten&) {
    // Written through the journal now if it can be (below).
  }
  if (rep_->pager == nullptr) return;  // written through it already (Flush)
  if (rep_->behind) {
    FinishCommitted();
    return;
  }
  // Every batch is committed (the journal is synced); a checkpoint that
  // fails leaves the journal, which the next open carries out again.
  try {
    rep_->pager->Checkpoint();
  } catch (const EngineError&) {
    if (rep_->journaling) return;
    throw;
  }
  if (!rep_->journaling) {
    rep_->db->Sync();
    if (BlobFile* mb = rep_->blobs.file()) mb->Sync();
    if (rep_->upkeep) rep_->upkeep->Sync();
  }
}

void Table::SetJournaling(bool on) {
  if (rep_->pager == nullptr || on == rep_->journaling) return;
  if (!on && rep_->pager->active()) Flush();
  // Writes without a journal must not meet committed batches that only
  // the journal holds.
  if (!on) rep_->pager->Checkpoint();
  rep_->journaling = on;
  rep_->db->SetPager(pager());
  if (BlobFile* mb = rep_->blobs.file()) mb->SetPager(pager());
}

}  // namespace pdx
