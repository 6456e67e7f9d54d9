// A field value that does not know its field: Null, an integer, a floating
// number, a logical or a text (code page 1251 bytes; also the raw bytes of
// Bytes and BLOB fields, and dates and times as the engine writes them,
// "YYYY-MM-DD", "HH:MM:SS", "YYYY-MM-DD HH:MM:SS").
#pragma once

#include <string>
#include <variant>

namespace db {

enum TVarType { varNull, varInteger, varDouble, varBoolean, varString };

class Variant {
 public:
  Variant() = default;  // Null
  Variant(int v) : v_(v) {}
  Variant(double v) : v_(v) {}
  Variant(bool v) : v_(v) {}
  Variant(std::string v) : v_(std::move(v)) {}
  Variant(const char* v) : v_(std::string(v)) {}

  static Variant Null() { return Variant(); }

  TVarType VarType() const { return static_cast<TVarType>(v_.index()); }
  bool IsNull() const { return VarType() == varNull; }

  // The held value; each requires the matching VarType.
  int AsInt() const { return std::get<int>(v_); }
  double AsDouble() const { return std::get<double>(v_); }
  bool AsBool() const { return std::get<bool>(v_); }
  const std::string& AsStr() const { return std::get<std::string>(v_); }
  // The held text moved out (requires varString); an empty one stays.
  std::string TakeStr() { return std::move(std::get<std::string>(v_)); }

  // The value as text: "" for Null, decimal numbers, "True" / "False".
  std::string ToString() const;

  bool operator==(const Variant& o) const { return v_ == o.v_; }

 private:
  std::variant<std::monostate, int, double, bool, std::string> v_;
};

}  // namespace db
