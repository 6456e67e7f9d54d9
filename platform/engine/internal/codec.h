// Encoding of values inside records.  Numbers are stored big-endian with the
// top bit of the first byte inverted, so that memcmp orders them and all-zero
// bytes mean NULL:
//
//   type          bytes  encoding
//   Short         2      two's complement, big-endian, first byte ^ 0x80
//   Long/AutoInc  4      same
//   Date          4      same; days with 0001-01-01 = 1
//   Time          4      same; milliseconds since midnight
//   Number/Money  8      IEEE double big-endian; >= 0: set the sign bit,
//                        < 0: invert all 64 bits
//   Timestamp     8      as Number; ms since day 0 of the date scale
//   Logical       1      0x80 false, 0x81 true
//   Alpha         n      code-page bytes, NUL-padded
//   Bytes         n      raw
//   BCD           17     byte 0: bit7 sign (1 = positive), bit6 = 1, bits 0-5
//                        decimals; then 32 nibbles, inverted when negative
//   BLOB          s      leader (s-10 bytes) + u32 address + u32 length +
//                        u16 modification number, little-endian
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/field.h"

namespace pdx {

// Decodes a non-BLOB field.  `p` points at FieldBytes(f) bytes.
Value DecodeValue(const FieldDef& f, const char* p);
// The same into an existing value, whose string keeps its room (a record
// read again and again allocates nothing).
void DecodeValueInto(const FieldDef& f, const char* p, Value* out);

// Encodes a non-BLOB field; raises EngineError(kInvalid) naming the field
// when the value does not fit it.
void EncodeValue(const FieldDef& f, const Value& v, char* p);

// True when every byte of the field is zero.
bool IsNullField(const char* p, int bytes);

// Why the bytes `p` of field `f` cannot be a value as a writer stores one,
// or "" when they can: a date or timestamp outside the years -9999..9999,
// a time outside the day, a number that is not finite, a logical other
// than 00/80/81, a BCD with its decimals or integer digits out of range,
// text or a BLOB leader not padded with zeros after its end, a BLOB held in
// its leader with an address.  Short, long, AutoInc and bytes fields hold
// any bytes.  The check and the salvage of a damaged block tell records
// from garbage by it.
std::string ValueFault(const FieldDef& f, const char* p);
// True for a text field whose value holds control characters (tab, line
// feed and carriage return aside).  A writer may store them, so they do not
// make a value unreadable; but random bytes nearly always hold some, which
// lets a block of garbage be told from one of records.
bool HoldsControlCharacters(const FieldDef& f, const char* p);

// The 10-byte tail of a BLOB field.
struct BlobDescriptor {
  uint32_t address = 0;  // MB offset with the slot index in its low byte
  uint32_t length = 0;   // 0 = NULL
  uint16_t modification = 0;
};
BlobDescriptor DecodeBlobDescriptor(const FieldDef& f, const char* p);
void EncodeBlobDescriptor(const FieldDef& f, const BlobDescriptor& d, char* p);

// DaysFromCivil and CivilFromDays, the day numbers of Date values, are in
// field.h.

// Little-endian helpers for headers.
inline uint16_t GetU16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}
inline uint32_t GetU32(const char* p) {
  return static_cast<uint32_t>(GetU16(p)) | (static_cast<uint32_t>(GetU16(p + 2)) << 16);
}
inline void PutU16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}
inline void PutU32(char* p, uint32_t v) {
  PutU16(p, static_cast<uint16_t>(v & 0xFFFF));
  PutU16(p + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace pdx
