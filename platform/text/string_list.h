// An ordered list of texts, also read as name=value pairs:
//  - the name of an entry is its text before the first "=" (empty without one);
//  - Values(name) is the text after the first "=" of the first entry whose name
//    equals `name` without regard to letter case, empty when there is none;
//  - SetValue(name, v) replaces that first entry by name "=" v, or appends one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

class TStringList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  void Add(std::string s) { items_.push_back(std::move(s)); }
  void Clear() { items_.clear(); }
  // Raises EStringListError "List index out of bounds (%d)" for a bad index.
  const std::string& Strings(int index) const;
  void SetStrings(int index, std::string s);
  void Delete(int index);

  std::string Names(int index) const;
  int IndexOfName(std::string_view name) const;  // -1 when absent
  std::string Values(std::string_view name) const;
  void SetValue(std::string_view name, std::string_view value);

  // Every line followed by CR LF.
  std::string Text() const;
  // Replaces the lines by `text` split at CR LF, CR or LF; a final line break
  // adds no empty line.
  void SetText(std::string_view text);

  const std::vector<std::string>& Items() const { return items_; }

 private:
  void CheckIndex(int index) const;
  std::vector<std::string> items_;
};

}  // namespace text
