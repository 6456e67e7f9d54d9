#include "platform/engine/table.h"

#include <cstring>

#include "platform/engine/binary_search.h"
#include "platform/engine/codec.h"
#include "platform/engine/error.h"
#include "platform/engine/index_upkeep.h"
#include "platform/engine/open_tables.h"
#include "platform/engine/primary_index.h"
#include "platform/engine/restructure.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

// Graphic and OLE values stored in the BLOB file carry an 8-byte prefix:
// 01 00 00 tt, then the length of the rest (u32).  tt: 1 graphic, 2 OLE.
bool HasPicturePrefix(FieldType t) { return t == FieldType::kGraphic || t == FieldType::kOle; }

std::string AddPrefix(FieldType t, const std::string& data) {
  std::string out(8, '\0');
  out[0] = 1;
  out[3] = t == FieldType::kGraphic ? 1 : 2;
  PutU32(out.data() + 4, static_cast<uint32_t>(data.size()));
  return out + data;
}

std::string StripPrefix(std::string data) {
  if (data.size() >= 8 && data[0] == 1 && data[1] == 0 && data[2] == 0 &&
      GetU32(data.data() + 4) == data.size() - 8) {
    data.erase(0, 8);
  }
  return data;
}

// Changes are refused before anything is written, BLOBs included.
void RequireWritable(bool writable, const std::string& path) {
  if (!writable) FailFile(ErrorKind::kInvalid, path, "file is open for reading only");
}

bool HasSecondaryIndexFiles(Env* env, const std::string& dir, const std::string& table) {
  return !ListIndexRowsFiles(env, dir, BaseOf(table)).empty();
}

// Whether `name` is, without regard to case, a directory in `dir`.
bool IsDirectoryEntry(Env* env, const std::string& dir, const std::string& name) {
  if (env->DirectoryExists(JoinPath(dir, name))) return true;
  if (!env->DirectoryExists(dir)) return false;
  for (const std::string& entry : env->ListDir(dir)) {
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

// A batch of changes was cut short (the program died, the power went): the
// journal beside the table puts it back as it was before the batch.  Only a
// program that has the table alone may do it; one that cannot write the
// files says what is needed.
void RecoverBatch(Env* env, const std::string& dir, const std::string& file) {
  const std::string path = JoinPath(dir, file);
  OpenTableMark mark(path);  // counted as this program's open, as Busy expects
  std::unique_ptr<File> lock = env->Open(path, OpenMode::kRead);
  if (!lock->TryLock(kStructureLock, true)) Busy(path);
  if (!HasJournal(env, dir, file)) return;  // another program recovered it meanwhile
  try {
    RollBackJournal(env, dir, file);
  } catch (const EngineError& e) {
    FailFile(ErrorKind::kCorrupt, path,
         "an interrupted write must be undone before the table can be read, and that needs "
         "write access to its files (" + std::string(e.what()) + ")");
  }
}

}  // namespace

std::string FindTableFile(Env* env, const std::string& dir, const std::string& name) {
  if (env->FileExists(JoinPath(dir, name))) return name;
  if (!env->DirectoryExists(dir)) return "";
  for (const std::string& entry : env->ListDir(dir)) {
    if (SameFileName(entry, name) && env->FileExists(JoinPath(dir, entry))) return entry;
  }
  return "";
}

std::unique_ptr<File> HoldTable(Env* env, const std::string& dir, const std::string& file) {
  const std::string path = JoinPath(dir, file);
  std::unique_ptr<File> f = env->Open(path, OpenMode::kRead);
  if (!f->TryLock(kStructureLock, false) || !f->TryLock(kWriteLock, true)) Busy(path);
  return f;
}

void HoldTableAlone(File& held) {
  if (!held.TryLock(kStructureLock, true)) Busy(held.path());
}

std::unique_ptr<Table> Table::Open(const std::string& dir, const std::string& name,
                                   bool writable, Env* env) {
  std::string wanted = TableFileName(name);
  std::string found = FindTableFile(env, dir, wanted);
  if (found.empty()) {
    if (IsDirectoryEntry(env, dir, wanted)) {
      FailFile(ErrorKind::kInvalid, JoinPath(dir, wanted), "is a directory, not a table");
    }
    FailFile(ErrorKind::kNotFound, JoinPath(dir, wanted), "table does not exist");
  }
  if (HasJournal(env, dir, found)) RecoverBatch(env, dir, found);
  std::unique_ptr<Table> t(new Table());
  t->env_ = env;
  t->dir_ = dir;
  t->name_ = found;
  t->writable_ = writable;
  t->db_ = DataFile::Open(env, JoinPath(dir, found), writable);
  t->open_mark_ = OpenTableMark(t->db_->path());
  if (!t->db_->file().TryLock(kStructureLock, false)) Busy(t->db_->path());
  if (NeedsRecovery(env, dir, found)) {
    // A restructure was cut short.  Finish or undo it, alone.
    if (!t->db_->file().TryLock(kStructureLock, true)) Busy(t->db_->path());
    t->db_.reset();
    t->open_mark_ = OpenTableMark();
    RecoverTable(env, dir, found);
    return Open(dir, name, writable, env);
  }
  if (writable && !t->db_->file().TryLock(kWriteLock, true)) Busy(t->db_->path());
  const Header& h = t->db_->header();
  if (h.file_type != static_cast<uint8_t>(FileType::kTable) &&
      h.file_type != static_cast<uint8_t>(FileType::kKeyedTable)) {
    Corrupt(t->db_->path(), "not a table (file type " + std::to_string(h.file_type) + ")");
  }
  if (h.num_key_fields > 0) t->key_order_ = PrimaryKeyOrder(h.fields, h.num_key_fields, h.sort_order);
  if (HasSecondaryIndexFiles(env, dir, found)) {
    t->secondaries_ = FindSecondaryIndexes(env, dir, found, h);
    if (writable && !h.has_extension()) {
      FailFile(ErrorKind::kUnsupported, t->db_->path(),
           "secondary indexes of tables before level 4 cannot be kept up to date");
    }
  }
  bool blobs = false;
  for (const FieldDef& f : h.fields) blobs = blobs || IsBlobType(f.type);
  if (blobs) {
    std::string mb = FindTableFile(env, dir, WithExtension(found, "MB"));
    if (!mb.empty()) t->mb_ = BlobFile::Open(env, JoinPath(dir, mb), writable);
  }
  if (writable) {
    // The table is whole: from here on it writes, each batch guarded.  A
    // table whose open failed never gets here and never writes.
    t->journal_ = std::make_unique<Journal>(env, dir, found);
    t->db_->SetJournal(t->journal_.get());
    if (t->mb_) t->mb_->SetJournal(t->journal_.get());
  }
  return t;
}

void Table::Create(const std::string& dir, const std::string& name,
                   const std::vector<FieldDef>& fields, int key_fields, Env* env,
                   uint64_t records) {
  std::string file = TableFileName(name);
  std::string path = JoinPath(dir, file);
  if (!FindTableFile(env, dir, file).empty()) FailFile(ErrorKind::kInvalid, path, "table already exists");
  if (IsDirectoryEntry(env, dir, file)) {
    FailFile(ErrorKind::kInvalid, path, "is a directory, not a table");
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
  if (record_size > 32 * 1024 - 6) FailFile(ErrorKind::kInvalid, path, "record too large");
  RequireBlockRoom(path, record_size, records, kVersion7);
  Header h = BuildTableHeader(file, fields, key_fields,
                              key_fields > 0 ? FileType::kKeyedTable : FileType::kTable,
                              ChooseBlockCode(record_size, records, kVersion7));
  if (blobs) BlobFile::Create(env, JoinPath(dir, WithExtension(file, "MB")))->Sync();
  if (key_fields > 0) WritePrimaryIndex(env, JoinPath(dir, WithExtension(file, "PX")), h, {});
  DataFile::Create(env, path, std::move(h))->Sync();
  env->SyncDir(dir);
}

Table::~Table() {
  if (journal_ == nullptr) return;  // read only, or never opened whole
  // Close() reports errors; a table dropped without it is still written,
  // unless its last flush failed: then its batch is undone, so that the
  // files hold the table as it was before it (the next open would do the
  // same if this fails too).
  if (!flush_failed_) {
    try {
      Flush();
    } catch (const std::exception&) {
    }
  }
  if (flush_failed_ && journal_ != nullptr && journal_->active()) {
    journal_.reset();
    try {
      RollBackJournal(env_, dir_, name_);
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
  uint16_t b = db_->header().first_block;
  if (b == 0) return RecordId{};
  if (db_->PrevBlock(b) != 0) Corrupt(db_->path(), "first block has a predecessor");
  if (db_->RecordCount(b) > 0) return RecordId{b, 0};
  return Next(RecordId{b, -1});
}

RecordId Table::Next(RecordId id) {
  if (id.slot + 1 < db_->RecordCount(id.block)) return RecordId{id.block, id.slot + 1};
  uint16_t b = id.block;
  // An empty block in the chain is passed over; the back link of each next
  // block must name the one before, which also rules out loops.
  for (;;) {
    uint16_t n = db_->NextBlock(b);
    if (n == 0) return RecordId{};
    if (db_->PrevBlock(n) != b) {
      Corrupt(db_->path(), "block chain broken between blocks " + std::to_string(b) + " and " +
                               std::to_string(n));
    }
    if (db_->RecordCount(n) > 0) return RecordId{n, 0};
    b = n;
  }
}

const char* Table::RawRecord(RecordId id) {
  if (id.slot < 0 || id.slot >= db_->RecordCount(id.block)) {
    FailFile(ErrorKind::kInvalid, db_->path(), "no record at this position");
  }
  return db_->Record(id.block, id.slot);
}

BlobFile& Table::Blobs() {
  if (mb_ == nullptr) {
    std::string mb = WithExtension(name_, "MB");
    if (!writable_) Corrupt(JoinPath(dir_, mb), "BLOB file is missing");
    if (journal() != nullptr) journal()->WillCreate(JoinPath(dir_, mb));
    mb_ = BlobFile::Create(env_, JoinPath(dir_, mb));
    mb_->SetJournal(journal());
  }
  return *mb_;
}

BlobFile& Table::StoredBlobs() {
  // Reading never makes the file: a missing one is a damaged table, also
  // when the table is open for writing.
  if (mb_ == nullptr) Corrupt(JoinPath(dir_, WithExtension(name_, "MB")), "BLOB file is missing");
  return *mb_;
}

std::string Table::ReadBlob(const FieldDef& f, const char* p) {
  BlobDescriptor d = DecodeBlobDescriptor(f, p);
  size_t leader = static_cast<size_t>(f.size - 10);
  if (d.length == 0) return "";
  if (d.length <= leader) return std::string(p, d.length);
  std::string data = StoredBlobs().Read(d);
  return HasPicturePrefix(f.type) ? StripPrefix(std::move(data)) : data;
}

void Table::CheckBlob(const FieldDef& f, const char* p) {
  BlobDescriptor d = DecodeBlobDescriptor(f, p);
  if (d.length > static_cast<uint32_t>(f.size - 10)) StoredBlobs().Locate(d);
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
  if (field_offsets_.size() != fs.size() + 1) {
    field_offsets_ = FieldOffsets(fs);
    blob_fields_ = false;
    for (const FieldDef& f : fs) blob_fields_ = blob_fields_ || IsBlobType(f.type);
  }
  return field_offsets_;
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
  if (blob_fields_) {
    // A BLOB read may evict the record's block: the record is read from a copy.
    read_copy_.assign(rec, db_->record_size());
    rec = read_copy_.data();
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
    FailFile(ErrorKind::kInvalid, db_->path(), "record has " + std::to_string(rec.size()) +
                                               " values for " + std::to_string(fs.size()) +
                                               " fields");
  }
  std::string& out = *encoded;
  out.assign(db_->record_size(), '\0');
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
      BlobDescriptor d = Blobs().Write(HasPicturePrefix(f.type) ? AddPrefix(f.type, v.s) : v.s);
      fresh_blobs_.insert(d.address);
      EncodeBlobDescriptor(f, d, p);
    }
  }
}

void Table::FreeBlobs(const char* rec, const char* keep) {
  int off = 0;
  for (const FieldDef& f : fields()) {
    if (IsBlobType(f.type) &&
        (keep == nullptr || std::memcmp(rec + off, keep + off, f.size) != 0)) {
      BlobDescriptor d = DecodeBlobDescriptor(f, rec + off);
      if (d.length > static_cast<uint32_t>(f.size - 10)) ReleaseBlob(d);
    }
    off += FieldBytes(f);
  }
}

void Table::ReleaseBlob(const BlobDescriptor& d) {
  if (mb_ == nullptr) return;
  if (fresh_blobs_.erase(d.address) > 0) {
    mb_->Free(d);
  } else {
    pending_frees_.push_back(d);
  }
}

void Table::FreePendingBlobs() {
  fresh_blobs_.clear();
  std::vector<BlobDescriptor> frees;
  frees.swap(pending_frees_);
  for (const BlobDescriptor& d : frees) mb_->Free(d);
}

void Table::ApplyAutoInc(Record* rec) {
  const Header& h = db_->header();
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
        static_cast<uint64_t>(rec[k].i) > db_->header().auto_increment) {
      db_->mutable_header().auto_increment = static_cast<uint32_t>(rec[k].i);
    }
  }
}

void Table::LoadDirectory() {
  if (dir_loaded_) return;
  block_keys_.clear();
  const Header& h = db_->header();
  uint16_t prev = 0;
  size_t steps = 0;
  for (uint16_t b = h.first_block; b != 0; prev = b, b = db_->NextBlock(b)) {
    if (++steps > h.total_blocks || db_->PrevBlock(b) != prev) {
      Corrupt(db_->path(), "block chain broken at block " + std::to_string(b));
    }
    if (db_->RecordCount(b) > 0) block_keys_.push_back(BlockKey{key_order_.Extract(db_->Record(b, 0)), b});
  }
  dir_loaded_ = true;
}

size_t Table::FindBlockFor(const char* key, int key_bytes) {
  LoadDirectory();
  // The last block whose first key is not above `key`.
  KeyOrder order = key_order_;
  if (key_bytes < key_order_.key_bytes()) {
    std::vector<KeyField> prefix;
    int bytes = 0;
    for (const KeyField& f : key_order_.fields()) {
      if (bytes + f.bytes > key_bytes) break;
      prefix.push_back(f);
      bytes += f.bytes;
    }
    order = KeyOrder(prefix, db_->header().sort_order, false);
  }
  size_t lo = PartitionPoint(size_t{0}, block_keys_.size(), [&](size_t k) {
    return order.Compare(block_keys_[k].key.data(), key) <= 0;
  });
  return lo == 0 ? 0 : lo - 1;
}

size_t Table::DirectoryPosition(uint16_t block) {
  LoadDirectory();
  for (size_t i = 0; i < block_keys_.size(); ++i) {
    if (block_keys_[i].block == block) return i;
  }
  Corrupt(db_->path(), "block " + std::to_string(block) + " is not in the block chain");
}

void Table::BulkLoad(const char* records, size_t count) {
  if (!writable_) FailFile(ErrorKind::kInvalid, name_, "table is open for reading only");
  const size_t rs = static_cast<size_t>(db_->record_size());
  if (key_fields() > 0 && count > 0) {
    std::string last;
    if (record_count() > 0) {
      uint16_t b = db_->header().last_block;
      last.assign(db_->Record(b, db_->RecordCount(b) - 1), rs);
    }
    const char* prev = last.empty() ? nullptr : last.data();
    for (size_t i = 0; i < count; prev = records + i * rs, ++i) {
      if (prev != nullptr && key_order_.Compare(prev, records + i * rs) >= 0) {
        FailFile(ErrorKind::kInvalid, name_, "records for a bulk load are not in ascending key order");
      }
    }
  }
  db_->BulkLoad(records, count);
  dir_loaded_ = false;
  index_dirty_ = index_dirty_ || key_fields() > 0;
  secondaries_stale_ = secondaries_stale_ || !secondaries_.empty();
}

RecordId Table::InsertKeyed(const std::string& rec) {
  LoadDirectory();
  const std::string key = key_order_.Extract(rec.data());
  index_dirty_ = true;
  if (block_keys_.empty()) {
    uint16_t b = db_->AddBlockAfter(0);
    db_->InsertRecord(b, 0, rec.data());
    block_keys_.push_back(BlockKey{key, b});
    return RecordId{b, 0};
  }
  size_t i = FindBlockFor(key.data(), key_order_.key_bytes());
  uint16_t b = block_keys_[i].block;
  int count = db_->RecordCount(b);
  int slot = PartitionPoint(0, count, [&](int k) {
    return key_order_.Compare(db_->Record(b, k), rec.data()) < 0;
  });
  if (slot < count && key_order_.Compare(db_->Record(b, slot), rec.data()) == 0) {
    FailFile(ErrorKind::kKeyViolation, name_, "key violation");
  }
  if (count >= db_->capacity()) {
    block_keys_[i].records = -1;
    uint16_t nb = db_->AddBlockAfter(b);
    if (slot == count && db_->NextBlock(nb) == 0) {
      // Appending in key order: start a new last block instead of splitting.
      db_->InsertRecord(nb, 0, rec.data());
      block_keys_.insert(block_keys_.begin() + static_cast<long>(i) + 1, BlockKey{key, nb});
      return RecordId{nb, 0};
    }
    int half = count / 2;
    for (int s = half; s < count; ++s) {
      std::string moved(db_->Record(b, s), db_->record_size());
      db_->InsertRecord(nb, s - half, moved.data());
    }
    for (int s = count - 1; s >= half; --s) db_->RemoveRecord(b, s);
    block_keys_.insert(block_keys_.begin() + static_cast<long>(i) + 1,
                BlockKey{key_order_.Extract(db_->Record(nb, 0)), nb});
    if (slot > half) {
      ++i;
      b = nb;
      slot -= half;
    }
  }
  db_->InsertRecord(b, slot, rec.data());
  if (slot == 0) block_keys_[i].key = key;
  block_keys_[i].records = -1;
  return RecordId{b, slot};
}

RecordId Table::Append(const Record& rec) {
  RequireWritable(writable_, db_->path());
  Record r = rec;
  ApplyAutoInc(&r);
  std::string bytes;
  Encode(r, nullptr, &bytes);
  RecordId id;
  if (key_fields() > 0) {
    try {
      id = InsertKeyed(bytes);
    } catch (const EngineError&) {
      FreeBlobs(bytes.data());
      throw;
    }
  } else {
    id.block = db_->AppendRecord(bytes.data(), &id.slot);
  }
  RaiseAutoInc(r);
  if (IndexUpkeep* u = Upkeep()) {
    u->Added(bytes.data(), id.block, id.slot, record_count());
    LimitUpkeep();
  }
  return id;
}

RecordId Table::Update(RecordId id, const Record& rec) {
  RequireWritable(writable_, db_->path());
  // Scratch strings of the table: an update allocates nothing once they
  // have the room of a record.
  std::string& old = update_old_;
  std::string& bytes = update_new_;
  old.assign(RawRecord(id), db_->record_size());
  Encode(rec, old.data(), &bytes);
  bool moves = key_fields() > 0 &&
               std::memcmp(old.data(), bytes.data(), key_order_.key_bytes()) != 0;
  if (moves && key_order_.Compare(old.data(), bytes.data()) != 0) {
    RecordId same = Seek(key_order_.Extract(bytes.data()));
    if (same.valid() && key_order_.Compare(RawRecord(same), bytes.data()) == 0) {
      FreeBlobs(bytes.data(), old.data());  // only the blobs this call stored
      FailFile(ErrorKind::kKeyViolation, name_, "key violation");
    }
  }
  // Release the blobs the new record no longer points at.
  FreeBlobs(old.data(), bytes.data());
  RaiseAutoInc(rec);
  RecordId at = id;
  if (!moves) {
    db_->SetRecord(id.block, id.slot, bytes.data());
  } else {
    RemoveAt(id);
    at = InsertKeyed(bytes);
  }
  if (!secondaries_.empty()) UpdateIndexes(old, bytes, at);
  return at;
}

void Table::UpdateIndexes(const std::string& old, const std::string& now, RecordId at) {
  IndexUpkeep* u = Upkeep();
  if (u == nullptr || !u->Touches(old.data(), now.data())) return;
  if (key_fields() == 0) {
    // The row names the record by its number, which is not at hand.
    secondaries_stale_ = true;
    upkeep_->Discard();
    return;
  }
  u->Changed(old.data(), now.data(), at.block);
  LimitUpkeep();
}

RecordId Table::Delete(RecordId id) {
  RequireWritable(writable_, db_->path());
  FreeBlobs(RawRecord(id));
  if (IndexUpkeep* u = Upkeep()) {
    if (key_fields() > 0) {
      u->Removed(RawRecord(id));
      LimitUpkeep();
    } else {
      // The records after it move up by one number: every row after it changes.
      secondaries_stale_ = true;
      u->Discard();
    }
  }
  uint16_t after = db_->NextBlock(id.block);
  RemoveAt(id);
  // The block keeps its place unless it emptied and was released; the first
  // block may instead have taken over the records of the block after it.
  int left = db_->RecordCount(id.block);
  if (id.slot < left) return id;
  if (left > 0) return Next(RecordId{id.block, left - 1});
  if (after == 0) return RecordId{};
  return db_->RecordCount(after) > 0 ? RecordId{after, 0} : Next(RecordId{after, -1});
}

// Removes the record and keeps the chain (and the keyed directory) right.
// BLOBs are left alone: the caller frees them or keeps them.
void Table::RemoveAt(RecordId id) {
  bool keyed = key_fields() > 0;
  size_t pos = keyed ? DirectoryPosition(id.block) : 0;
  if (keyed) block_keys_[pos].records = -1;
  db_->RemoveRecord(id.block, id.slot);
  if (keyed) index_dirty_ = true;
  int left = db_->RecordCount(id.block);
  if (left > 0) {
    if (keyed && id.slot == 0) block_keys_[pos].key = key_order_.Extract(db_->Record(id.block, 0));
    return;
  }
  // The block is empty.  The first block stays in place: the records of the
  // block after it move into it, and that block is released instead.
  uint16_t next = db_->NextBlock(id.block);
  if (id.block == db_->header().first_block && next != 0) {
    int count = db_->RecordCount(next);
    for (int s = 0; s < count; ++s) {
      std::string rec(db_->Record(next, s), db_->record_size());
      db_->InsertRecord(id.block, s, rec.data());
    }
    for (int s = count - 1; s >= 0; --s) db_->RemoveRecord(next, s);
    db_->ReleaseBlock(next);
    if (keyed) {
      block_keys_[pos].key = block_keys_[pos + 1].key;
      block_keys_.erase(block_keys_.begin() + static_cast<long>(pos) + 1);
    }
    return;
  }
  db_->ReleaseBlock(id.block);
  if (keyed) block_keys_.erase(block_keys_.begin() + static_cast<long>(pos));
}

RecordId Table::Seek(const std::string& key) {
  if (key_fields() == 0) FailFile(ErrorKind::kInvalid, name_, "table has no primary key");
  if (block_keys_.empty()) LoadDirectory();
  if (block_keys_.empty()) return RecordId{};
  std::vector<KeyField> prefix;
  int bytes = 0;
  for (const KeyField& f : key_order_.fields()) {
    if (bytes + f.bytes > static_cast<int>(key.size())) break;
    prefix.push_back(f);
    bytes += f.bytes;
  }
  KeyOrder order(prefix, db_->header().sort_order, false);
  // The block that may hold the first match is the one before the first
  // block whose first key is not below `key`.
  size_t lo = PartitionPoint(size_t{0}, block_keys_.size(), [&](size_t k) {
    return order.Compare(block_keys_[k].key.data(), key.data()) < 0;
  });
  size_t i = lo == 0 ? 0 : lo - 1;
  uint16_t b = block_keys_[i].block;
  int count = db_->RecordCount(b);
  int slot = PartitionPoint(0, count, [&](int k) {
    return order.Compare(db_->Record(b, k), key.data()) < 0;
  });
  if (slot < count) return RecordId{b, slot};
  return i + 1 < block_keys_.size() ? RecordId{block_keys_[i + 1].block, 0} : RecordId{};
}

void Table::WriteIndex() {
  LoadDirectory();
  std::vector<IndexLeaf> leaves;
  leaves.reserve(block_keys_.size());
  for (BlockKey& k : block_keys_) {
    if (k.records < 0) k.records = db_->RecordCount(k.block);
    leaves.push_back(IndexLeaf{k.key, k.block, static_cast<uint32_t>(k.records)});
  }
  std::string px = FindTableFile(env_, dir_, WithExtension(name_, "PX"));
  if (px.empty()) px = WithExtension(name_, "PX");
  WritePrimaryIndex(env_, JoinPath(dir_, px), db_->header(), leaves, journal());
  index_dirty_ = false;
}

IndexUpkeep* Table::Upkeep() {
  if (secondaries_.empty() || secondaries_stale_) return nullptr;
  if (upkeep_ == nullptr) {
    upkeep_ = std::make_unique<IndexUpkeep>(env_, dir_, name_, db_->header(), secondaries_);
  }
  return upkeep_.get();
}

void Table::LimitUpkeep() {
  // Each change in place costs a few blocks of each index and their images
  // in the journal; a build costs a walk over the table and the files
  // written anew.
  const size_t limit = 256 + record_count() / 256;
  if (upkeep_->pending() <= limit * secondaries_.size()) return;
  secondaries_stale_ = true;
  upkeep_->Discard();
}

void Table::Flush() {
  if (journal_ == nullptr) return;  // read only
  flush_failed_ = true;
  // What was written of the indexes is undone with the batch should
  // anything fail; a later flush builds them whole.
  auto build_later = [this] {
    if (upkeep_) upkeep_->Discard();
    secondaries_stale_ = !secondaries_.empty();
  };
  // The rows of the indexes change first, in their blocks: one sync of the
  // journal then guards the blocks of the table and of its indexes.
  std::vector<SecondaryIndex> out_of_date;
  bool in_place = false;
  if (!secondaries_stale_ && upkeep_ != nullptr && upkeep_->pending() > 0) {
    try {
      out_of_date = upkeep_->Apply(journal(), record_count());
    } catch (...) {
      build_later();
      throw;
    }
    in_place = true;
  }
  if (upkeep_) upkeep_->NoteChanges();
  db_->NoteChanges();
  db_->Flush();
  FreePendingBlobs();
  if (mb_) mb_->Flush();
  if (index_dirty_) WriteIndex();
  try {
    if (secondaries_stale_) {
      if (upkeep_) upkeep_->Discard();  // the build replaces the files it holds open
      BuildSecondaryIndexes(env_, *this, secondaries_);
      index_builds_ += secondaries_.size();
      secondaries_stale_ = false;
      ++generation_;
    } else if (in_place) {
      upkeep_->Write();
      BuildSecondaryIndexes(env_, *this, out_of_date);
      index_builds_ += out_of_date.size();
      ++generation_;
    }
  } catch (...) {
    build_later();
    throw;
  }
  if (journal_->active()) {
    db_->file().Sync();
    if (mb_) mb_->Sync();
    if (upkeep_) upkeep_->Sync();
    journal_->Commit();
  }
  flush_failed_ = false;
}

void Table::LockExclusive() {
  if (!db_->file().TryLock(kStructureLock, true)) Busy(db_->path());
}

void Table::SetAutoIncrement(uint32_t value) {
  if (value > db_->header().auto_increment) db_->mutable_header().auto_increment = value;
}

void Table::RefreshIndexes() {
  if (secondaries_stale_ || index_dirty_ || (upkeep_ != nullptr && upkeep_->pending() > 0)) Flush();
}

RecordId Table::FindByKey(const std::string& key, uint16_t hint) {
  const Header& h = db_->header();
  if (hint >= 1 && hint <= h.total_blocks) {
    int count = db_->RecordCount(hint);
    int slot = PartitionPoint(0, count, [&](int k) {
      return key_order_.Compare(db_->Record(hint, k), key.data()) < 0;
    });
    if (slot < count && key_order_.Compare(db_->Record(hint, slot), key.data()) == 0) {
      return RecordId{hint, slot};
    }
  }
  RecordId id = Seek(key);
  if (id.valid() && key_order_.Compare(RawRecord(id), key.data()) == 0) return id;
  return RecordId{};
}

void Table::Close() {
  if (journal_ == nullptr) return;
  Flush();  // the indexes too: a failure here must reach the caller
  if (!journaling_) {
    db_->Sync();
    if (mb_) mb_->Sync();
    if (upkeep_) upkeep_->Sync();
  }
}

void Table::SetJournaling(bool on) {
  if (journal_ == nullptr || on == journaling_) return;
  if (!on && journal_->active()) Flush();
  journaling_ = on;
  db_->SetJournal(journal());
  if (mb_) mb_->SetJournal(journal());
}

}  // namespace pdx
