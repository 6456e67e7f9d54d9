// The field definitions of a table, in the table's own field order: what the
// table file declares, whatever fields a table component has declared.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/db/field_type.h"

namespace db {

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType type, int size, int field_no)
      : name_(std::move(name)), type_(type), size_(size), field_no_(field_no) {}

  const std::string& Name() const { return name_; }
  TFieldType DataType() const { return type_; }
  // The width in characters of a text field; see FieldSizeOf for the others.
  int Size() const { return size_; }
  int FieldNo() const { return field_no_; }  // 1-based position in the table

 private:
  std::string name_;
  TFieldType type_;
  int size_;
  int field_no_;
};

class TFieldDefs {
 public:
  // `update` refills the list from the table; without one Update does nothing.
  explicit TFieldDefs(std::function<void(TFieldDefs&)> update = nullptr)
      : update_(std::move(update)) {}

  int Count() const { return static_cast<int>(items_.size()); }
  const TFieldDef& Items(int index) const { return items_.at(index); }
  const TFieldDef& operator[](int index) const { return Items(index); }
  // Position of the definition of that name (case ignored), -1 when absent.
  int IndexOf(const std::string& name) const;
  // Raises EDatabaseError "Field '%s' not found" when absent.
  const TFieldDef& Find(const std::string& name) const;

  void Update();
  void Clear() { items_.clear(); }
  // Fills the list from engine field definitions.
  void Assign(const std::vector<pdx::FieldDef>& fields);

 private:
  std::function<void(TFieldDefs&)> update_;
  std::vector<TFieldDef> items_;
};

}  // namespace db
