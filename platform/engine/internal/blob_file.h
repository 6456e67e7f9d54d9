// The BLOB file (.MB) of a table: 4096-byte units, unit 0 the header.
//
// Every block starts on a unit boundary with
//   0 u8 type (0 header, 2 one blob, 3 up to 64 small blobs, 4 free)
//   1 u16 length in units
// Type 2: 3 u32 blob length, 7 u16 modification number, 9 the data.
// Type 3: 64 slots of 5 bytes at 0x0C (start chunk, chunk count, u16
//         modification number, bytes used in the last chunk); data in
//         16-byte chunks 21..255 of the unit.
// A record points at a blob by the block's offset with the slot number in
// its low byte (0xFF for a type-2 block).
//
// Changes are kept in memory, whole units, until Flush() (or until they
// pass a few megabytes), noted with the family's pager (SetPager) first, so
// that the .MB changes with the .DB, all or nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/internal/pager.h"

namespace pdx {

class BlobFile {
 public:
  static std::unique_ptr<BlobFile> Open(Env* env, const std::string& path, bool writable);
  static std::unique_ptr<BlobFile> Create(Env* env, const std::string& path);

  const std::string& path() const { return file_->path(); }
  File& file() { return *file_; }

  // The blob a descriptor points at; raises EngineError(kCorrupt) when the
  // reference does not resolve to a blob of that length.
  std::string Read(const BlobDescriptor& d);
  // Where the data of the blob a descriptor points at starts; raises as
  // Read does, without reading the data.
  uint64_t Locate(const BlobDescriptor& d);
  // Stores a blob (longer than the field's leader) and returns its descriptor.
  BlobDescriptor Write(std::string_view data);
  // Releases a stored blob.  A reference that does not resolve is left alone.
  void Free(const BlobDescriptor& d);

  // Guards every later write with the family's `pager` (null: none).
  void SetPager(Pager* pager) { door_.SetPager(pager); }
  // Writes the changed units to the file.
  void Flush();
  // Notes the units Flush will write with the pager (internal/pager.h).
  void NoteChanges();
  // Flush(), then asks the disk to keep them.
  void Sync();

 private:
  explicit BlobFile(std::unique_ptr<File> file) : file_(std::move(file)), door_(file_.get()) {}
  // The file's bytes as changed so far: the file under the changed units.
  size_t ReadAt(uint64_t offset, size_t n, char* buf);
  void WriteAt(uint64_t offset, std::string_view data);
  void ReadHeader();
  void ScanFreeSpace();
  std::string ReadUnits(uint64_t offset, size_t units);
  uint64_t AllocateUnits(uint16_t units);
  BlobDescriptor WriteSmall(std::string_view data);
  BlobDescriptor WriteLarge(std::string_view data);

  struct FreeRun {
    uint64_t offset;
    uint16_t units;
  };

  std::unique_ptr<File> file_;
  JournaledFile door_;                       // every write of the file passes through it
  std::map<uint64_t, std::string> changed_;  // whole units by offset
  uint64_t disk_size_ = 0;                   // the file's size on disk
  uint16_t modification_ = 1;
  uint64_t size_ = 0;
  bool scanned_ = false;
  std::vector<FreeRun> free_runs_;
  std::vector<uint64_t> small_blocks_;  // type-3 blocks that may have room
};

}  // namespace pdx
