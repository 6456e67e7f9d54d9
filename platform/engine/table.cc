#include "platform/engine/table.h"

#include <cstring>

#include "platform/engine/codec.h"
#include "platform/engine/error.h"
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

bool HasExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0;
}

}  // namespace

std::string FindTableFile(Env* env, const std::string& dir, const std::string& name) {
  if (env->FileExists(JoinPath(dir, name))) return name;
  if (!env->DirectoryExists(dir)) return "";
  for (const std::string& entry : env->ListDir(dir)) {
    if (text::SameText(entry, name) && env->FileExists(JoinPath(dir, entry))) return entry;
  }
  return "";
}

std::string WithExtension(const std::string& name, const std::string& ext) {
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  bool lower = dot != std::string::npos && dot + 1 < name.size() && name[dot + 1] >= 'a' &&
               name[dot + 1] <= 'z';
  std::string e = ext;
  if (lower) {
    for (char& c : e) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return base + "." + e;
}

std::unique_ptr<Table> Table::Open(const std::string& dir, const std::string& name,
                                   bool writable, Env* env) {
  std::string wanted = HasExtension(name) ? name : name + ".DB";
  std::string found = FindTableFile(env, dir, wanted);
  if (found.empty()) Fail(ErrorKind::kNotFound, JoinPath(dir, wanted), "table does not exist");
  std::unique_ptr<Table> t(new Table());
  t->env_ = env;
  t->dir_ = dir;
  t->name_ = found;
  t->writable_ = writable;
  t->db_ = DataFile::Open(env, JoinPath(dir, found), writable);
  const Header& h = t->db_->header();
  if (h.file_type != static_cast<uint8_t>(FileType::kTable) &&
      h.file_type != static_cast<uint8_t>(FileType::kKeyedTable)) {
    Corrupt(t->db_->path(), "not a table (file type " + std::to_string(h.file_type) + ")");
  }
  bool blobs = false;
  for (const FieldDef& f : h.fields) blobs = blobs || IsBlobType(f.type);
  if (blobs) {
    std::string mb = FindTableFile(env, dir, WithExtension(found, "MB"));
    if (!mb.empty()) t->mb_ = BlobFile::Open(env, JoinPath(dir, mb), writable);
  }
  return t;
}

void Table::Create(const std::string& dir, const std::string& name,
                   const std::vector<FieldDef>& fields, int key_fields, Env* env) {
  std::string file = HasExtension(name) ? name : name + ".DB";
  std::string path = JoinPath(dir, file);
  if (!FindTableFile(env, dir, file).empty()) Fail(ErrorKind::kInvalid, path, "table already exists");
  if (fields.empty()) Fail(ErrorKind::kInvalid, path, "a table needs at least one field");
  if (fields.size() > 255) Fail(ErrorKind::kInvalid, path, "a table has at most 255 fields");
  if (key_fields < 0 || key_fields > static_cast<int>(fields.size())) {
    Fail(ErrorKind::kInvalid, path, "bad number of key fields");
  }
  int record_size = 0;
  bool blobs = false;
  for (size_t k = 0; k < fields.size(); ++k) {
    ValidateFieldDef(fields[k]);
    for (size_t j = 0; j < k; ++j) {
      if (text::SameText(fields[j].name, fields[k].name)) {
        Fail(ErrorKind::kInvalid, path, "duplicate field name " + fields[k].name);
      }
    }
    record_size += FieldBytes(fields[k]);
    blobs = blobs || IsBlobType(fields[k].type);
  }
  if (record_size > 32 * 1024 - 6) Fail(ErrorKind::kInvalid, path, "record too large");
  Header h = BuildTableHeader(file, fields, key_fields,
                              key_fields > 0 ? FileType::kKeyedTable : FileType::kTable,
                              ChooseBlockCode(record_size));
  if (blobs) BlobFile::Create(env, JoinPath(dir, WithExtension(file, "MB")))->Sync();
  DataFile::Create(env, path, std::move(h))->Sync();
  env->SyncDir(dir);
}

Table::~Table() {
  // Close() reports errors; a table dropped without it is still written.
  try {
    Flush();
  } catch (const std::exception&) {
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
    Fail(ErrorKind::kInvalid, db_->path(), "no record at this position");
  }
  return db_->Record(id.block, id.slot);
}

BlobFile& Table::Blobs() {
  if (mb_ == nullptr) {
    std::string mb = WithExtension(name_, "MB");
    if (!writable_) Corrupt(JoinPath(dir_, mb), "BLOB file is missing");
    mb_ = BlobFile::Create(env_, JoinPath(dir_, mb));
  }
  return *mb_;
}

std::string Table::ReadBlob(const FieldDef& f, const char* p) {
  BlobDescriptor d = DecodeBlobDescriptor(f, p);
  size_t leader = static_cast<size_t>(f.size - 10);
  if (d.length == 0) return "";
  if (d.length <= leader) return std::string(p, d.length);
  std::string data = Blobs().Read(d);
  return HasPicturePrefix(f.type) ? StripPrefix(std::move(data)) : data;
}

Value Table::ReadField(RecordId id, int field) {
  const char* rec = RawRecord(id);
  int off = 0;
  const auto& fs = fields();
  for (int k = 0; k < field; ++k) off += FieldBytes(fs[k]);
  const FieldDef& f = fs[field];
  if (IsBlobType(f.type)) {
    std::string s = ReadBlob(f, rec + off);
    return s.empty() ? Value::Null() : Value::Str(std::move(s));
  }
  return DecodeValue(f, rec + off);
}

Record Table::Read(RecordId id) {
  std::string rec(RawRecord(id), db_->record_size());  // copy: a blob read may evict the block
  Record out;
  const auto& fs = fields();
  out.reserve(fs.size());
  int off = 0;
  for (const FieldDef& f : fs) {
    if (IsBlobType(f.type)) {
      std::string s = ReadBlob(f, rec.data() + off);
      out.push_back(s.empty() ? Value::Null() : Value::Str(std::move(s)));
    } else {
      out.push_back(DecodeValue(f, rec.data() + off));
    }
    off += FieldBytes(f);
  }
  return out;
}

std::string Table::Encode(const Record& rec, const char* old) {
  const auto& fs = fields();
  if (rec.size() != fs.size()) {
    Fail(ErrorKind::kInvalid, db_->path(), "record has " + std::to_string(rec.size()) +
                                               " values for " + std::to_string(fs.size()) +
                                               " fields");
  }
  std::string out(db_->record_size(), '\0');
  int off = 0;
  for (size_t k = 0; k < fs.size(); ++k) {
    const FieldDef& f = fs[k];
    char* p = out.data() + off;
    off += FieldBytes(f);
    if (!IsBlobType(f.type)) {
      EncodeValue(f, rec[k], p);
      continue;
    }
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
      EncodeBlobDescriptor(f, d, p);
    }
  }
  return out;
}

void Table::FreeBlobs(const char* rec) {
  int off = 0;
  for (const FieldDef& f : fields()) {
    if (IsBlobType(f.type)) {
      BlobDescriptor d = DecodeBlobDescriptor(f, rec + off);
      if (d.length > static_cast<uint32_t>(f.size - 10) && mb_ != nullptr) mb_->Free(d);
    }
    off += FieldBytes(f);
  }
}

RecordId Table::Append(const Record& rec) {
  if (key_fields() > 0) {
    Fail(ErrorKind::kUnsupported, db_->path(), "keyed tables are not writable yet");
  }
  Record r = rec;
  Header& h = db_->mutable_header();
  const auto& fs = fields();
  for (size_t k = 0; k < fs.size() && k < r.size(); ++k) {
    if (fs[k].type != FieldType::kAutoInc) continue;
    if (r[k].null) r[k] = Value::Int(static_cast<int64_t>(h.auto_increment) + 1);
  }
  std::string bytes = Encode(r, nullptr);
  for (size_t k = 0; k < fs.size(); ++k) {
    if (fs[k].type == FieldType::kAutoInc && !r[k].null && r[k].i > 0 &&
        static_cast<uint64_t>(r[k].i) > h.auto_increment) {
      h.auto_increment = static_cast<uint32_t>(r[k].i);
    }
  }
  RecordId id;
  id.block = db_->AppendRecord(bytes.data(), &id.slot);
  return id;
}

void Table::Update(RecordId id, const Record& rec) {
  if (key_fields() > 0) {
    Fail(ErrorKind::kUnsupported, db_->path(), "keyed tables are not writable yet");
  }
  std::string old(RawRecord(id), db_->record_size());
  std::string bytes = Encode(rec, old.data());
  // Release the blobs the new record no longer points at.
  int off = 0;
  for (const FieldDef& f : fields()) {
    if (IsBlobType(f.type) && std::memcmp(old.data() + off, bytes.data() + off, f.size) != 0) {
      BlobDescriptor d = DecodeBlobDescriptor(f, old.data() + off);
      if (d.length > static_cast<uint32_t>(f.size - 10) && mb_ != nullptr) mb_->Free(d);
    }
    off += FieldBytes(f);
  }
  db_->SetRecord(id.block, id.slot, bytes.data());
  const auto& fs = fields();
  Header& h = db_->mutable_header();
  for (size_t k = 0; k < fs.size(); ++k) {
    if (fs[k].type == FieldType::kAutoInc && !rec[k].null && rec[k].i > 0 &&
        static_cast<uint64_t>(rec[k].i) > h.auto_increment) {
      h.auto_increment = static_cast<uint32_t>(rec[k].i);
    }
  }
}

RecordId Table::Delete(RecordId id) {
  if (key_fields() > 0) {
    Fail(ErrorKind::kUnsupported, db_->path(), "keyed tables are not writable yet");
  }
  FreeBlobs(RawRecord(id));
  db_->RemoveRecord(id.block, id.slot);
  int left = db_->RecordCount(id.block);
  if (left > 0) {
    return id.slot < left ? id : Next(RecordId{id.block, left - 1});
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
    return RecordId{id.block, 0};
  }
  db_->ReleaseBlock(id.block);
  if (next == 0) return RecordId{};
  return db_->RecordCount(next) > 0 ? RecordId{next, 0} : Next(RecordId{next, -1});
}

void Table::Flush() {
  if (!writable_) return;
  db_->Flush();
}

void Table::Close() {
  if (!writable_) return;
  db_->Sync();
  if (mb_) mb_->Sync();
}

}  // namespace pdx
