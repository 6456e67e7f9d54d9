// The BLOBs of a table's records and their lifetimes: the values of BLOB
// fields longer than a field's leader stored in the table's .MB (made when
// the first is stored), read back, and freed once no file on disk can still
// point at them.
//
// A BLOB the files on disk may still point at is freed only after the .DB
// has been written (FreePending, at the flush), so that a failure or a
// crash before then leaves no dangling reference behind; one stored since
// the last flush is freed at once, so that repeated updates reuse its space.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/field.h"
#include "platform/engine/internal/blob_file.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/pager.h"

namespace pdx {

class BlobStore {
 public:
  // The store of a table whose .MB is (or would be made) at `path`, held
  // open as `mb` (null when the table has none yet); `writable`: whether
  // the table may make it.
  void Open(Env* env, std::string path, bool writable, std::unique_ptr<BlobFile> mb);

  // The .MB; null when the table has none.
  BlobFile* file() { return mb_.get(); }

  // The text of the BLOB field `f` whose bytes are `p` (bare bytes; the
  // graphic prefix removed).
  std::string Read(const FieldDef& f, const char* p);
  // Raises as Read does when the field's BLOB reference does not resolve,
  // without reading the BLOB.
  void Check(const FieldDef& f, const char* p);
  // Stores `text`, the value of BLOB field `f` (longer than the field's
  // leader), and returns its descriptor.  The .MB is made first when the
  // table has none, its creation noted with `pager` (null: none).
  BlobDescriptor Store(const FieldDef& f, const std::string& text, Pager* pager);
  // Releases the stored BLOBs of record `rec` (of `fields`), but not those
  // `keep` (a record of the same table, or null) points at too.
  void FreeOf(const std::vector<FieldDef>& fields, const char* rec, const char* keep = nullptr);
  // Frees the BLOBs whose release waited for the .DB to be written.
  void FreePending();

 private:
  // The .MB to read from; raises when there is none.
  BlobFile& Stored();
  void Release(const BlobDescriptor& d);

  Env* env_ = nullptr;
  std::string path_;
  bool writable_ = false;
  std::unique_ptr<BlobFile> mb_;
  std::vector<BlobDescriptor> pending_frees_;
  std::unordered_set<uint32_t> fresh_;  // addresses stored since the last flush
};

}  // namespace pdx
