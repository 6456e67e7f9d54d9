// The journal's file (NAME.~JN) as bytes: the layout its writer
// (journal.cc) appends and its reader (journal_recovery.cc) replays.
//
// The file: a header, then entries one after another.
//
// | offset | size | meaning                                                   |
// |--------|------|-----------------------------------------------------------|
// | 0      | 8    | magic "PDXJNL01"                                          |
// | 8      | 8    | salt (u64, little-endian): seeds every entry's checksum   |
//
// An entry:
//
// | offset | size | meaning                                                   |
// |--------|------|-----------------------------------------------------------|
// | 0      | 1    | kind (below)                                              |
// | 1      | 4    | payload length n (u32)                                    |
// | 5      | n    | payload                                                   |
// | 5 + n  | 8    | checksum of kind and payload, seeded with the salt        |
//
// The list ends at the first entry that does not pass its checksum: zeros
// (the room a kept journal grows into), a torn tail, or entries written
// under an older salt.  A name in a payload is a u16 length and the bytes
// of a file name of the journal's own directory.
//
// | kind | payload                       | meaning                            |
// |------|-------------------------------|------------------------------------|
// | S    | name, size (u64)              | old size; kAbsent: did not exist   |
// | P    | name, offset (u64), bytes     | old bytes there (undo)             |
// | R    | name, backup name             | replaced whole; "" when there was  |
// |      |                               | no old file                        |
// | W    | name, offset (u64), bytes     | new bytes there (redo)             |
// | Z    | name, size (u64)              | new size (redo)                    |
// | C    | (none)                        | the entries since the last C are a |
// |      |                               | committed batch                    |
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/engine/internal/codec.h"

namespace pdx::journal_format {

inline constexpr char kMagic[8] = {'P', 'D', 'X', 'J', 'N', 'L', '0', '1'};
inline constexpr size_t kHeaderBytes = 16;  // magic, salt
inline constexpr size_t kEntryHead = 5;     // kind, payload length
inline constexpr size_t kChecksumBytes = 8;
inline constexpr uint64_t kAbsent = ~0ull;  // old size of a file the batch made
inline constexpr uint32_t kMaxPayload = 64u << 20;

inline constexpr char kSize = 'S';
inline constexpr char kImage = 'P';
inline constexpr char kReplace = 'R';
inline constexpr char kNewImage = 'W';
inline constexpr char kNewSize = 'Z';
inline constexpr char kCommit = 'C';

// The bytes of a commit entry (it has no payload).
inline constexpr size_t kCommitBytes = kEntryHead + kChecksumBytes;

inline void PutU64(char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
inline uint64_t GetU64(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}

// A 64-bit checksum of an entry, eight bytes a step, seeded with the salt.
inline uint64_t Checksum(uint64_t salt, char kind, std::string_view payload) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = salt ^ (static_cast<uint64_t>(static_cast<uint8_t>(kind)) * kMul) ^ payload.size();
  size_t i = 0;
  for (; i + 8 <= payload.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, payload.data() + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, payload.data() + i, payload.size() - i);
  h = (h ^ tail) * kMul;
  h ^= h >> 32;
  return h;
}

inline void PutName(std::string* out, const std::string& name) {
  char n[2];
  PutU16(n, static_cast<uint16_t>(name.size()));
  out->append(n, 2);
  out->append(name);
}

// Reads a name at `*at` of `payload`; false when it does not fit or names
// anything but a file of the directory itself.
inline bool GetName(std::string_view payload, size_t* at, std::string* name) {
  if (*at + 2 > payload.size()) return false;
  size_t n = GetU16(payload.data() + *at);
  if (*at + 2 + n > payload.size()) return false;
  name->assign(payload.data() + *at + 2, n);
  *at += 2 + n;
  return !name->empty() ? name->find('/') == std::string::npos && *name != "." && *name != ".."
                        : true;
}

// The name a journal entry gives the file at `path`.
inline std::string EntryName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace pdx::journal_format
