/*
 * Decides where a BLOB field's value lives and when its space may be reused. A descriptor length
 * within the leader (field size less 10) means the value sits in the record itself; a longer one
 * leads to the .MB. Store records each new address in fresh_, and Release uses that set to choose
 * between freeing at once and queueing for FreePending.
 */
#include "platform/engine/internal/blob_store.h"

#include <cstring>

#include "platform/engine/error.h"

namespace pdx {
namespace {

// Graphic and OLE values stored in the BLOB file carry an 8-byte prefix:
// 01 00 00 tt, then the length of the rest (u32).  tt: 1 graphic, 2 OLE.
bool HasPicturePrefix(FieldType t) {
  return t == FieldType::kGraphic || t == FieldType::kOle;
}

std::string AddPrefix(FieldType t, const std::string& data) {
  std::string out(8, '\0');
  out[0] = 1;
  out[3] = t == FieldType::kGraphic ? 1 : 2;
  PutU32(out.data() + 4, static_cast<uint32_t>(data.size()));
  return out + data;
}

std::string StripPrefix(std::string data) {
  // The prefix is removed only when its length agrees with the data, as 100 does in a value of 108
  // bytes; otherwise the value is returned whole.
  if (data.size() >= 8 && data[0] == 1 && data[1] == 0 && data[2] == 0 &&
      GetU32(data.data() + 4) == data.size() - 8) {
    data.erase(0, 8);
  }
  return data;
}

}  // namespace

void BlobStore::Open(Env* env, std::string path, bool writable, std::unique_ptr<BlobFile> mb) {
  env_ = env;
  path_ = std::move(path);
  writable_ = writable;
  mb_ = std::move(mb);
}

BlobFile& BlobStore::Stored() {
  // Reading never makes the file: a missing one is a damaged table, also
  // when the table is open for writing.
  if (mb_ == nullptr) Corrupt(path_, "BLOB file is missing");
  return *mb_;
}

std::string BlobStore::Read(const FieldDef& f, const char* p) {
  BlobDescriptor d = DecodeBlobDescriptor(f, p);
  size_t leader = static_cast<size_t>(f.size - 10);
  if (d.length == 0) return "";
  // Short values are read from the record, so they need no .MB at all.
  if (d.length <= leader) return std::string(p, d.length);
  std::string data = Stored().Read(d);
  return HasPicturePrefix(f.type) ? StripPrefix(std::move(data)) : data;
}

void BlobStore::Check(const FieldDef& f, const char* p) {
  BlobDescriptor d = DecodeBlobDescriptor(f, p);
  if (d.length > static_cast<uint32_t>(f.size - 10)) Stored().Locate(d);
}

BlobDescriptor BlobStore::Store(const FieldDef& f, const std::string& text, Pager* pager) {
  if (mb_ == nullptr) {
    if (!writable_) Corrupt(path_, "BLOB file is missing");
    // The pager hears of the new file before it is created.
    if (pager != nullptr) pager->WillCreate(path_);
    mb_ = BlobFile::Create(env_, path_);
    mb_->SetPager(pager);
  }
  // The descriptor's length includes the prefix: a graphic of 100 bytes is stored as 108.
  BlobDescriptor d = mb_->Write(HasPicturePrefix(f.type) ? AddPrefix(f.type, text) : text);
  fresh_.insert(d.address);
  return d;
}

void BlobStore::FreeOf(const std::vector<FieldDef>& fields, const char* rec, const char* keep) {
  int off = 0;
  for (const FieldDef& f : fields) {
    if (IsBlobType(f.type) &&
        (keep == nullptr || std::memcmp(rec + off, keep + off, f.size) != 0)) {
      BlobDescriptor d = DecodeBlobDescriptor(f, rec + off);
      if (d.length > static_cast<uint32_t>(f.size - 10)) Release(d);
    }
    off += FieldBytes(f);
  }
}

void BlobStore::Release(const BlobDescriptor& d) {
  if (mb_ == nullptr) return;
  // The address leaves fresh_ as the BLOB is freed, since Write may hand the same address out
  // again.
  if (fresh_.erase(d.address) > 0) {
    mb_->Free(d);
  } else {
    pending_frees_.push_back(d);
  }
}

void BlobStore::FreePending() {
  // From here on the files on disk may point at these BLOBs, so their release has to wait like
  // that of older ones.
  fresh_.clear();
  std::vector<BlobDescriptor> frees;
  // The queue is emptied before the first Free, so no entry can be freed twice if one throws.
  frees.swap(pending_frees_);
  for (const BlobDescriptor& d : frees) mb_->Free(d);
}

}  // namespace pdx
