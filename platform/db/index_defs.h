// Index definitions of a table and the options an index is made with.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/engine/index.h"

namespace db {

enum TIndexOption {
  ixPrimary,
  ixUnique,
  ixDescending,
  ixCaseInsensitive,
  ixExpression,
  ixNonMaintained,
};

// A set of index options: member n is bit n of Bits() ({ixPrimary, ixUnique}
// is 3, {ixCaseInsensitive} is 8).
class TIndexOptions {
 public:
  TIndexOptions() = default;
  TIndexOptions(std::initializer_list<TIndexOption> options) {
    for (TIndexOption o : options) Include(o);
  }
  static TIndexOptions FromBits(uint32_t bits) {
    TIndexOptions s;
    s.bits_ = bits;
    return s;
  }

  bool Contains(TIndexOption o) const { return (bits_ >> o) & 1u; }
  void Include(TIndexOption o) { bits_ |= 1u << o; }
  void Exclude(TIndexOption o) { bits_ &= ~(1u << o); }
  bool Empty() const { return bits_ == 0; }
  uint32_t Bits() const { return bits_; }
  bool operator==(const TIndexOptions& o) const { return bits_ == o.bits_; }

 private:
  uint32_t bits_ = 0;
};

class TIndexDef {
 public:
  TIndexDef(std::string name, std::string fields, TIndexOptions options)
      : name_(std::move(name)), fields_(std::move(fields)), options_(options) {}

  const std::string& Name() const { return name_; }      // "" for the primary key
  const std::string& Fields() const { return fields_; }  // field names joined by ";"
  TIndexOptions Options() const { return options_; }

 private:
  std::string name_;
  std::string fields_;
  TIndexOptions options_;
};

class TIndexDefs {
 public:
  // `update` refills the list from the table; without one Update does nothing.
  explicit TIndexDefs(std::function<void(TIndexDefs&)> update = nullptr)
      : update_(std::move(update)) {}

  // Reads the table's indexes: the primary key first (when there is one),
  // then the secondary indexes.
  void Update();

  int Count() const { return static_cast<int>(items_.size()); }
  const TIndexDef& Items(int index) const { return items_.at(index); }
  const TIndexDef& operator[](int index) const { return Items(index); }
  // Position of the index of that name (case ignored), -1 when absent.
  int IndexOf(const std::string& name) const;
  // Raises EDatabaseError "Index '%s' not found" when absent.
  const TIndexDef& Find(const std::string& name) const;

  void Clear() { items_.clear(); }
  void Assign(const std::vector<pdx::IndexDef>& indexes);

 private:
  std::function<void(TIndexDefs&)> update_;
  std::vector<TIndexDef> items_;
};

}  // namespace db
