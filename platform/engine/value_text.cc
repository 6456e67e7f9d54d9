/*
 * Turns field values into text and text back into values, choosing the form by the field's type.
 * FormatValue and ParseValue each switch on that type and hand the work to small helpers, one set
 * for printing and one for reading. The reading helpers return false on malformed text, and
 * ParseValue turns that into an error through Bad, which names the field and quotes the text.
 * Reading is narrower than printing: years below 1 and times past 23:59:59 can be printed but are
 * refused as input.
 */
#include "platform/engine/value_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/engine/error.h"
#include "platform/engine/internal/codec.h"

namespace pdx {
namespace {

constexpr int64_t kMsPerDay = 86400000;

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  // The bytes are taken as unsigned, since a negative char would shift to a negative index into
  // digits. Byte 0x4a gives "4", then "a".
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string FormatDate(int64_t days) {
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  char buf[32];
  // Years before 1 (seen in real files) print as a sign and four digits.
  std::snprintf(buf, sizeof buf, "%s%04d-%02d-%02d", y < 0 ? "-" : "", y < 0 ? -y : y, m, d);
  return buf;
}

// Values outside one day are not valid times but occur in files: they go on
// counting (24:00:00), with a sign when negative.
std::string FormatTime(int64_t ms) {
  // Only the sign is handled here, so the divisions below see a value that is not negative; -1500
  // prints as "-00:00:01.500".
  if (ms < 0) return "-" + FormatTime(-ms);
  char buf[32];
  int64_t s = ms / 1000;
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  std::string out = buf;
  // Milliseconds appear only when they are not zero: 90061001 gives "25:01:01.001", 90061000 just
  // "25:01:01".
  if (ms % 1000 != 0) {
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ms % 1000));
    out += buf;
  }
  return out;
}

// Being noreturn, it lets the cases of ParseValue call it without a return or break after it.
[[noreturn]] void Bad(const FieldDef& f, std::string_view text) {
  Fail(ErrorKind::kInvalid, "field " + f.name,
       "'" + std::string(text) + "' is not a valid " + FieldTypeName(f.type) + " value");
}

bool ParseInt(std::string_view t, int64_t* out) {
  // Twenty characters hold a sign and the 19 digits of the largest int64_t; longer text is refused
  // even if it is only zero-padded.
  if (t.empty() || t.size() > 20) return false;
  std::string s(t);
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old error would otherwise reject a
  // good number.
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || !(std::isdigit(static_cast<unsigned char>(s.back())))) {
    return false;
  }
  *out = v;
  return true;
}

bool ParseDate(std::string_view t, int64_t* days) {
  int y, m, d, n = 0;
  std::string s(t);
  // %n stores how many characters were consumed; comparing it with the length refuses trailing
  // text, as in "2023-02-03x".
  if (std::sscanf(s.c_str(), "%d-%d-%d%n", &y, &m, &d, &n) != 3 ||
      n != static_cast<int>(s.size())) {
    return false;
  }
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  int64_t v = DaysFromCivil(y, m, d);
  int yy, mm, dd;
  CivilFromDays(v, &yy, &mm, &dd);
  if (yy != y || mm != m || dd != d) return false;  // 2023-02-30 and the like
  *days = v;
  return true;
}

bool ParseTime(std::string_view t, int64_t* ms) {
  int h, mi, s, n = 0;
  std::string str(t);
  if (std::sscanf(str.c_str(), "%d:%d:%d%n", &h, &mi, &s, &n) != 3) return false;
  int frac = 0;
  // What follows the seconds must be empty or a dot with exactly three digits, so ".5" is refused.
  // "12:30:05.250" becomes 45005 * 1000 + 250 = 45005250.
  std::string rest = str.substr(n);
  if (!rest.empty()) {
    if (rest.size() != 4 || rest[0] != '.') return false;
    for (int k = 1; k < 4; ++k) {
      if (!std::isdigit(static_cast<unsigned char>(rest[k]))) return false;
    }
    frac = std::atoi(rest.c_str() + 1);
  }
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return false;
  *ms = ((h * 60 + mi) * 60 + s) * 1000LL + frac;
  return true;
}

// On failure `out` may hold the bytes decoded so far, so it is to be used only after true.
bool ParseHex(std::string_view t, std::string* out) {
  if (t.size() % 2 != 0) return false;
  out->clear();
  for (size_t k = 0; k < t.size(); k += 2) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int a = nib(t[k]), b = nib(t[k + 1]);
    if (a < 0 || b < 0) return false;
    out->push_back(static_cast<char>(a * 16 + b));
  }
  return true;
}

}  // namespace

std::string FormatDouble(double d) {
  char buf[64];
  // Fifteen digits keep 0.1 as "0.1", while 0.1 + 0.2 needs all 17 to read back equal. NaN equals
  // nothing, so it runs through every precision and keeps the last text.
  for (int prec : {15, 16, 17}) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

std::string FormatValue(const FieldDef& f, const Value& v) {
  if (v.null) return "";
  switch (f.type) {
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoInc: return std::to_string(v.i);
    case FieldType::kMoney:
    case FieldType::kNumber: return FormatDouble(v.d);
    case FieldType::kDate: return FormatDate(v.i);
    case FieldType::kTime: return FormatTime(v.i);
    case FieldType::kTimestamp: {
      int64_t ms = std::llround(v.d);
      int64_t days = ms / kMsPerDay, rest = ms % kMsPerDay;
      // Division truncates toward zero, so a negative remainder is moved into the day before: -1
      // ms becomes day -1 at 23:59:59.999.
      if (rest < 0) {
        rest += kMsPerDay;
        days -= 1;
      }
      return FormatDate(days) + " " + FormatTime(rest);
    }
    case FieldType::kLogical: return v.i ? "true" : "false";
    case FieldType::kBytes:
    case FieldType::kBinary:
    case FieldType::kOle:
    case FieldType::kGraphic: return Hex(v.s);
    default: return v.s;  // Alpha, Memo, FmtMemo, BCD
  }
}

Value ParseValue(const FieldDef& f, std::string_view t) {
  // An empty string value prints like NULL, so it comes back as NULL whatever the field's type.
  if (t.empty()) return Value::Null();
  int64_t i = 0;
  switch (f.type) {
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoInc:
      if (!ParseInt(t, &i)) Bad(f, t);
      return Value::Int(i);
    case FieldType::kMoney:
    case FieldType::kNumber: {
      std::string s(t);
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      // The finite check refuses "inf" and "nan", which strtod accepts, and numbers too large for
      // a double, such as "1e999".
      if (*end != '\0' || !std::isfinite(d)) Bad(f, t);
      return Value::Double(d);
    }
    case FieldType::kDate:
      if (!ParseDate(t, &i)) Bad(f, t);
      return Value::Int(i);
    case FieldType::kTime:
      if (!ParseTime(t, &i)) Bad(f, t);
      return Value::Int(i);
    case FieldType::kTimestamp: {
      size_t sp = t.find(' ');
      int64_t days = 0, ms = 0;
      if (sp == std::string_view::npos || !ParseDate(t.substr(0, sp), &days) ||
          !ParseTime(t.substr(sp + 1), &ms)) {
        Bad(f, t);
      }
      // Days and time are joined as whole milliseconds before the conversion, the form FormatValue
      // splits again: day 2 at 00:00:01 is 172801000.
      return Value::Double(static_cast<double>(days * kMsPerDay + ms));
    }
    case FieldType::kLogical:
      if (t == "true" || t == "1" || t == "T" || t == "True") return Value::Bool(true);
      if (t == "false" || t == "0" || t == "F" || t == "False") return Value::Bool(false);
      Bad(f, t);
    case FieldType::kBytes:
    case FieldType::kBinary:
    case FieldType::kOle:
    case FieldType::kGraphic: {
      std::string bytes;
      if (!ParseHex(t, &bytes)) Bad(f, t);
      return Value::Str(std::move(bytes));
    }
    case FieldType::kBcd: {
      // Checked when it is encoded; here only its shape.
      char probe[17];
      // Called only for its checking: the encoded bytes in probe are dropped and the value keeps
      // the text as given.
      EncodeValue(f, Value::Str(std::string(t)), probe);
      return Value::Str(std::string(t));
    }
    default: return Value::Str(std::string(t));
  }
}

}  // namespace pdx
