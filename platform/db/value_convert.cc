/*
 * Converts between engine values and Variants under one field definition. Going in, Convert
 * chooses by the Variant's type and the field's: numbers and logicals for a non-text field go
 * through FromNumber, and the rest is handled as text that is cut, stored or parsed. FromVariant
 * then asks ValueFits before it hands the value out. Going out, the field type alone decides which
 * member of the value is read.
 */
#include "platform/db/value_convert.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/engine/error.h"
#include "platform/engine/value_text.h"
#include "platform/text/strings.h"

namespace db {
namespace {

using pdx::FieldType;

bool IsIntegerType(FieldType t) {
  return t == FieldType::kShort || t == FieldType::kLong || t == FieldType::kAutoInc;
}

bool IsTextType(FieldType t) {
  return t == FieldType::kAlpha || t == FieldType::kBytes || pdx::IsBlobType(t);
}

// The value from its text by the engine's own reading; false when the text
// is not one.
bool ParseText(const pdx::FieldDef& f, const std::string& s, pdx::Value* out) {
  try {
    *out = pdx::ParseValue(f, s);
    return true;
  } catch (const pdx::EngineError&) {
    return false;
  }
}

bool FromNumber(const pdx::FieldDef& f, double d, pdx::Value* out) {
  // NaN and infinities are refused for every field type, before floor and the integer cast see
  // them.
  if (!std::isfinite(d)) return false;
  if (IsIntegerType(f.type)) {
    // Whole numbers only: 3.0 gives 3, while 3.5 is refused, not rounded. The bound lies just
    // under 2^63 (about 9.22e18), so the cast below cannot overflow.
    if (d != std::floor(d) || std::fabs(d) > 9.2e18) return false;
    *out = pdx::Value::Int(static_cast<int64_t>(d));
    return true;
  }
  switch (f.type) {
    case FieldType::kNumber:
    case FieldType::kMoney: *out = pdx::Value::Double(d); return true;
    case FieldType::kBcd: {
      // The largest finite double has 309 digits before the point, so a short buffer would not do.
      // f.size counts the decimals: 2.5 with size 2 is parsed as "2.50".
      char buf[400];
      std::snprintf(buf, sizeof buf, "%.*f", f.size, d);
      return ParseText(f, buf, out);
    }
    case FieldType::kLogical: *out = pdx::Value::Bool(d != 0); return true;
    default: return false;  // dates and times come as text
  }
}

// A text held by `v` is taken out of it, not copied.
bool Convert(const pdx::FieldDef& f, Variant& v, pdx::Value* out) {
  switch (v.VarType()) {
    case varNull: *out = pdx::Value::Null(); return true;
    case varInteger:
      // The break leads to the text handling below the switch: the integer 42 for an Alpha field
      // is stored as "42".
      if (IsTextType(f.type)) break;
      return FromNumber(f, v.AsInt(), out);
    case varDouble:
      if (IsTextType(f.type)) break;
      return FromNumber(f, v.AsDouble(), out);
    case varBoolean:
      if (IsTextType(f.type)) break;
      return FromNumber(f, v.AsBool() ? 1 : 0, out);
    case varString: break;
  }
  std::string s = v.VarType() == varString ? v.TakeStr() : v.ToString();
  if (s.empty()) {
    *out = pdx::Value::Null();
    return true;
  }
  if (f.type == FieldType::kAlpha) {
    // The width counts bytes: "abcdef" in a field of 4 becomes "abcd". Bytes and BLOB values are
    // not cut here.
    if (s.size() > static_cast<size_t>(f.size)) s.resize(static_cast<size_t>(f.size));
    *out = pdx::Value::Str(std::move(s));
    return true;
  }
  if (IsTextType(f.type)) {
    *out = pdx::Value::Str(std::move(s));
    return true;
  }
  if (f.type == FieldType::kLogical) {
    bool b = false;
    if (!ParseBoolean(s, &b)) return false;
    *out = pdx::Value::Bool(b);
    return true;
  }
  return ParseText(f, text::Trim(s), out);
}

}  // namespace

bool ParseBoolean(const std::string& s, bool* out) {
  static const char* const kTrue[] = {"TRUE", "T", "YES", "Y", "1"};
  static const char* const kFalse[] = {"FALSE", "F", "NO", "N", "0"};
  std::string u = text::UpperCaseAscii(text::Trim(s));
  for (const char* t : kTrue) {
    if (u == t) {
      *out = true;
      return true;
    }
  }
  for (const char* t : kFalse) {
    if (u == t) {
      *out = false;
      return true;
    }
  }
  return false;
}

Variant ToVariant(const pdx::FieldDef& f, const pdx::Value& v) {
  if (v.null) return Variant();
  switch (f.type) {
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoInc: return Variant(static_cast<int>(v.i));
    case FieldType::kLogical: return Variant(v.i != 0);
    case FieldType::kNumber:
    case FieldType::kMoney: return Variant(v.d);
    // The decimal text becomes a double, so digits beyond a double's precision are rounded.
    case FieldType::kBcd: return Variant(std::strtod(v.s.c_str(), nullptr));
    case FieldType::kDate:
    case FieldType::kTime:
    case FieldType::kTimestamp: return Variant(pdx::FormatValue(f, v));
    default: return Variant(v.s);
  }
}

std::string ToText(const pdx::FieldDef& f, const pdx::Value& v) {
  if (v.null) return "";
  if (IsTextType(f.type)) return v.s;
  if (f.type == FieldType::kLogical) return v.i != 0 ? "True" : "False";
  return pdx::FormatValue(f, v);
}

bool FromVariant(const pdx::FieldDef& f, const Variant& v, pdx::Value* out) {
  // Convert may move the text out of its argument, so it gets a copy and the caller's Variant
  // stays whole.
  return FromVariant(f, Variant(v), out);
}

bool FromVariant(const pdx::FieldDef& f, Variant&& v, pdx::Value* out) {
  pdx::Value value;
  // `*out` changes only on success, but the text may have been taken out of `v` even when this
  // returns false.
  if (!Convert(f, v, &value) || !pdx::ValueFits(f, value)) return false;
  *out = std::move(value);
  return true;
}

}  // namespace db
