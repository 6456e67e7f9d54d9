#include "platform/engine/internal/codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/engine/error.h"

namespace pdx {
namespace {

int64_t GetSignFlipped(const char* p, int n) {
  uint64_t u = static_cast<uint8_t>(p[0]) ^ 0x80;
  for (int k = 1; k < n; ++k) u = (u << 8) | static_cast<uint8_t>(p[k]);
  // Sign-extend from n bytes.
  int shift = 64 - 8 * n;
  return static_cast<int64_t>(u << shift) >> shift;
}

void PutSignFlipped(char* p, int n, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  for (int k = n - 1; k >= 0; --k) {
    p[k] = static_cast<char>(u & 0xFF);
    u >>= 8;
  }
  p[0] = static_cast<char>(static_cast<uint8_t>(p[0]) ^ 0x80);
}

double GetDouble(const char* p) {
  uint64_t u = 0;
  for (int k = 0; k < 8; ++k) u = (u << 8) | static_cast<uint8_t>(p[k]);
  if (u & (1ULL << 63)) {
    u &= ~(1ULL << 63);
  } else {
    u = ~u;
  }
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

void PutDouble(char* p, double d) {
  if (d == 0) d = 0.0;  // never -0.0, which would encode as a negative
  uint64_t u;
  std::memcpy(&u, &d, 8);
  if (u & (1ULL << 63)) {
    u = ~u;
  } else {
    u |= 1ULL << 63;
  }
  for (int k = 7; k >= 0; --k) {
    p[k] = static_cast<char>(u & 0xFF);
    u >>= 8;
  }
}

[[noreturn]] void BadValue(const FieldDef& f, const std::string& why) {
  Fail(ErrorKind::kInvalid, "field " + f.name, why);
}

void CheckRange(const FieldDef& f, const Value& v, int64_t lo, int64_t hi) {
  if (v.i < lo || v.i > hi) {
    BadValue(f, "value " + std::to_string(v.i) + " out of range");
  }
}

// BCD: 32 digits, `dec` of them after the point.
// The text of a BCD value ("-123.45", `dec` digits after the point) into
// `out`, whose room is reused: a scan decodes a value per record.  The
// nibbles are the digits, 32 of them, the first after a sign byte.
void DecodeBcdInto(const char* p, int dec, std::string* out) {
  if (dec < 0 || dec > 32) dec = dec < 0 ? 0 : 32;  // a header allows no other
  const bool negative = (static_cast<uint8_t>(p[0]) & 0x80) == 0;
  const uint8_t flip = negative ? 0xFF : 0;  // a negative value's digits are inverted
  const int point = 32 - dec;
  char text[40];  // a sign, 32 digits, the point and a leading 0 at most
  int n = 1;      // text[0] is the sign's room
  int k = 0;
  // Whole zero bytes before the point are leading zeros.
  while (k + 2 <= point && (static_cast<uint8_t>(p[1 + k / 2]) ^ flip) == 0) k += 2;
  bool leading = true, noise = false, nonzero = false;
  for (; k < 32; ++k) {
    const uint8_t b = static_cast<uint8_t>(p[1 + k / 2]) ^ flip;
    int digit = k % 2 == 0 ? b >> 4 : b & 0x0F;
    // Nibbles above 9 are noise left by a conversion from double: the digits
    // from the first of them on carry no meaning and read as 0.
    noise = noise || digit > 9;
    if (noise) digit = 0;
    if (k == point) {
      if (leading) text[n++] = '0';
      leading = false;
      text[n++] = '.';
    }
    if (leading && digit == 0) continue;
    leading = false;
    nonzero = nonzero || digit != 0;
    text[n++] = static_cast<char>('0' + digit);
  }
  if (leading) text[n++] = '0';  // no point, no digit but zeros
  int from = 1;
  if (negative && nonzero) text[from = 0] = '-';
  out->assign(text + from, static_cast<size_t>(n - from));
}

void EncodeBcd(const FieldDef& f, const std::string& text, char* p) {
  int dec = f.size;
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::string ip, fp;
  bool seen_point = false;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '.' && !seen_point) {
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      (seen_point ? fp : ip) += c;
    } else {
      BadValue(f, "'" + text + "' is not a decimal number");
    }
  }
  if (ip.empty() && fp.empty()) BadValue(f, "'" + text + "' is not a decimal number");
  ip.erase(0, std::min(ip.find_first_not_of('0'), ip.size()));
  if (static_cast<int>(ip.size()) > 32 - dec) BadValue(f, "'" + text + "' has too many digits");
  if (static_cast<int>(fp.size()) > dec) {
    if (fp.find_first_not_of('0', dec) != std::string::npos) {
      BadValue(f, "'" + text + "' has more than " + std::to_string(dec) + " decimals");
    }
    fp.resize(dec);
  }
  fp.append(dec - fp.size(), '0');
  std::string all = std::string(32 - dec - ip.size(), '0') + ip + fp;
  if (all.find_first_not_of('0') == std::string::npos) negative = false;
  p[0] = static_cast<char>((negative ? 0x00 : 0x80) | 0x40 | dec);
  for (int k = 0; k < 16; ++k) {
    uint8_t b = static_cast<uint8_t>(((all[2 * k] - '0') << 4) | (all[2 * k + 1] - '0'));
    if (negative) b = static_cast<uint8_t>(~b);
    p[1 + k] = static_cast<char>(b);
  }
}

}  // namespace

bool IsNullField(const char* p, int bytes) {
  for (int k = 0; k < bytes; ++k) {
    if (p[k] != 0) return false;
  }
  return true;
}

void DecodeValueInto(const FieldDef& f, const char* p, Value* out) {
  // Every member is set: `out` may hold another record's value.
  out->null = true;
  out->i = 0;
  out->d = 0;
  out->s.clear();
  int n = FieldBytes(f);
  if (f.type != FieldType::kAlpha && IsNullField(p, n)) return;
  // A BCD value without its "valid" bit is blank whatever its digits say.
  if (f.type == FieldType::kBcd && (static_cast<uint8_t>(p[0]) & 0x40) == 0) return;
  switch (f.type) {
    case FieldType::kAlpha: {
      size_t len = strnlen(p, static_cast<size_t>(n));
      if (len == 0) return;
      out->s.assign(p, len);  // the string's room is reused
      break;
    }
    case FieldType::kShort: out->i = GetSignFlipped(p, 2); break;
    case FieldType::kLong:
    case FieldType::kAutoInc:
    case FieldType::kDate:
    case FieldType::kTime: out->i = GetSignFlipped(p, 4); break;
    case FieldType::kMoney:
    case FieldType::kNumber:
    case FieldType::kTimestamp: out->d = GetDouble(p); break;
    case FieldType::kLogical: out->i = (static_cast<uint8_t>(p[0]) & 0x7F) != 0 ? 1 : 0; break;
    case FieldType::kBytes: out->s.assign(p, static_cast<size_t>(n)); break;
    case FieldType::kBcd: DecodeBcdInto(p, f.size, &out->s); break;
    default: return;  // BLOBs are read through the BLOB file
  }
  out->null = false;
}

Value DecodeValue(const FieldDef& f, const char* p) {
  Value v;
  DecodeValueInto(f, p, &v);
  return v;
}

void EncodeValue(const FieldDef& f, const Value& v, char* p) {
  int n = FieldBytes(f);
  std::memset(p, 0, static_cast<size_t>(n));
  if (v.null) return;
  switch (f.type) {
    case FieldType::kAlpha:
    case FieldType::kBytes:
      if (v.s.size() > static_cast<size_t>(n)) {
        BadValue(f, "value of " + std::to_string(v.s.size()) + " bytes is wider than the field (" +
                        std::to_string(n) + ")");
      }
      // Text is read up to its first zero byte: only that much is stored,
      // and the rest of the field stays zero.
      std::memcpy(p, v.s.data(),
                  f.type == FieldType::kAlpha ? strnlen(v.s.data(), v.s.size()) : v.s.size());
      return;
    case FieldType::kShort:
      CheckRange(f, v, -32767, 32767);
      PutSignFlipped(p, 2, v.i);
      return;
    case FieldType::kLong:
    case FieldType::kAutoInc:
      CheckRange(f, v, -2147483647LL, 2147483647LL);
      PutSignFlipped(p, 4, v.i);
      return;
    case FieldType::kDate:
      CheckRange(f, v, 1, 3652059);  // 0001-01-01 .. 9999-12-31
      PutSignFlipped(p, 4, v.i);
      return;
    case FieldType::kTime:
      CheckRange(f, v, 0, 86399999);
      PutSignFlipped(p, 4, v.i);
      return;
    case FieldType::kMoney:
    case FieldType::kNumber:
    case FieldType::kTimestamp:
      if (!std::isfinite(v.d)) BadValue(f, "value is not a finite number");
      PutDouble(p, v.d);
      return;
    case FieldType::kLogical: p[0] = static_cast<char>(v.i ? 0x81 : 0x80); return;
    case FieldType::kBcd: EncodeBcd(f, v.s, p); return;
    default: BadValue(f, "BLOB values are written through the BLOB file");
  }
}

namespace {

bool AllZero(const char* p, size_t n) {
  return IsNullField(p, static_cast<int>(n));
}

// The value of a text field ends at its first zero byte; a writer pads
// the rest with zeros.
std::string TextFault(const char* p, size_t n) {
  const size_t len = strnlen(p, n);
  return AllZero(p + len, n - len) ? "" : "text not padded with zeros after its end";
}

// The integer digits of a BCD value (its first 32 - decimals nibbles) must
// be decimal digits; nibbles above 9 occur only in the fraction, as noise
// left by a conversion from double.
std::string BcdFault(const FieldDef& f, const char* p) {
  const uint8_t b0 = static_cast<uint8_t>(p[0]);
  if ((b0 & 0x40) == 0) return "";  // blank whatever its digits say
  if ((b0 & 0x3F) > 32) return "BCD with " + std::to_string(b0 & 0x3F) + " decimals";
  const bool negative = (b0 & 0x80) == 0;
  const int dec = std::min(f.size, 32);
  for (int k = 0; k < 32 - dec; ++k) {
    uint8_t b = static_cast<uint8_t>(p[1 + k / 2]);
    if (negative) b = static_cast<uint8_t>(~b);
    if (((k % 2 == 0 ? b >> 4 : b) & 0x0F) > 9) return "BCD digit that is not a decimal digit";
  }
  return "";
}

// A blob held in the leader has no address, and the leader of a memo or
// binary value shorter than the leader is padded with zeros (graphic and
// OLE leaders hold the picture without its prefix, so their lengths do not
// match).  The address of a blob held in the .MB is not judged here: one
// that does not resolve is a dangling reference, which empties the field
// and leaves the record.
std::string BlobFault(const FieldDef& f, const char* p) {
  const BlobDescriptor d = DecodeBlobDescriptor(f, p);
  const uint32_t leader = static_cast<uint32_t>(f.size - 10);
  if (d.length > leader) return "";
  if (d.address != 0) return "BLOB held in its leader with an address";
  const bool padded = f.type == FieldType::kGraphic || f.type == FieldType::kOle ||
                      AllZero(p + d.length, leader - d.length);
  return padded ? "" : "BLOB leader not padded with zeros after its end";
}

}  // namespace

std::string ValueFault(const FieldDef& f, const char* p) {
  // Dates run from 9999 BC to 9999 AD: other programs write years before 1.
  constexpr int64_t kDays = 3652059;
  const int n = FieldBytes(f);
  if (f.type == FieldType::kAlpha) return TextFault(p, static_cast<size_t>(n));
  if (IsBlobType(f.type)) return BlobFault(f, p);
  if (IsNullField(p, n)) return "";
  switch (f.type) {
    case FieldType::kDate: {
      const int64_t v = GetSignFlipped(p, 4);
      return std::abs(v) <= kDays ? "" : "date out of range (day " + std::to_string(v) + ")";
    }
    case FieldType::kTime: {
      const int64_t v = GetSignFlipped(p, 4);
      return v >= 0 && v <= 86399999 ? "" : "time out of range (" + std::to_string(v) + " ms)";
    }
    case FieldType::kTimestamp: {
      const double v = GetDouble(p);
      return std::fabs(v) < (kDays + 1) * 86400000.0 ? "" : "timestamp out of range";
    }
    case FieldType::kMoney:
    case FieldType::kNumber: return std::isfinite(GetDouble(p)) ? "" : "not a finite number";
    case FieldType::kLogical: {
      const uint8_t b = static_cast<uint8_t>(p[0]);
      return b == 0x80 || b == 0x81 ? "" : "logical value " + std::to_string(b);
    }
    case FieldType::kBcd: return BcdFault(f, p);
    default: return "";
  }
}

bool HoldsControlCharacters(const FieldDef& f, const char* p) {
  if (f.type != FieldType::kAlpha) return false;
  for (int k = 0; k < FieldBytes(f) && p[k] != 0; ++k) {
    const uint8_t c = static_cast<uint8_t>(p[k]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return true;
  }
  return false;
}

BlobDescriptor DecodeBlobDescriptor(const FieldDef& f, const char* p) {
  const char* t = p + f.size - 10;
  return BlobDescriptor{GetU32(t), GetU32(t + 4), GetU16(t + 8)};
}

void EncodeBlobDescriptor(const FieldDef& f, const BlobDescriptor& d, char* p) {
  char* t = p + f.size - 10;
  PutU32(t, d.address);
  PutU32(t + 4, d.length);
  PutU16(t + 8, d.modification);
}

// Howard Hinnant's days_from_civil, shifted so that 0001-01-01 is day 1.
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 719163;  // 1970-01-01 is day 719163
}

void CivilFromDays(int64_t days, int* y, int* m, int* d) {
  int64_t z = days - 719163 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

bool ValueFits(const FieldDef& f, const Value& v) {
  if (IsBlobType(f.type)) return true;
  // Fields other than BLOBs take at most 255 bytes: the probe needs no heap.
  char small[256];
  std::string large;
  const size_t bytes = static_cast<size_t>(FieldBytes(f));
  if (bytes > sizeof small) large.resize(bytes);
  try {
    EncodeValue(f, v, bytes > sizeof small ? large.data() : small);
    return true;
  } catch (const EngineError&) {
    return false;
  }
}

std::string EncodeRecord(const std::vector<FieldDef>& fields, const Record& rec) {
  const std::vector<int> offsets = FieldOffsets(fields);
  std::string out(static_cast<size_t>(offsets.back()), '\0');
  for (size_t k = 0; k < fields.size() && k < rec.size(); ++k) {
    if (!IsBlobType(fields[k].type)) EncodeValue(fields[k], rec[k], out.data() + offsets[k]);
  }
  return out;
}

}  // namespace pdx
