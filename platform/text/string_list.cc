/*
 * Keeps plain lines and name=value pairs in one vector, so a pair is just an entry read by its
 * first "=". Access by position goes through a bounds check that throws, while a lookup by name
 * scans from the front and reports absence as -1 or an empty text. Text and SetText turn the list
 * into a single string and back.
 */
#include "platform/text/string_list.h"

#include "platform/text/exception.h"
#include "platform/text/strings.h"

namespace text {
namespace {

// The name part of an entry: its text before the first "=", the whole entry
// being nameless (empty name) when it has no "=".
std::string_view NameOf(std::string_view entry) {
  const size_t eq = entry.find('=');
  return eq == std::string_view::npos ? std::string_view() : entry.substr(0, eq);
}

}  // namespace

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) {
    throw EStringListError(FormatMessage("List index out of bounds (%d)", {std::to_string(index)}));
  }
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[index];
}

void TStringList::SetStrings(int index, std::string s) {
  CheckIndex(index);
  items_[index] = std::move(s);
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

std::string TStringList::Names(int index) const {
  return std::string(NameOf(Strings(index)));
}

int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(NameOf(items_[i]), name)) return i;
  }
  return -1;
}

// An empty result does not tell a missing name from an entry such as "a="; IndexOfName does.
std::string TStringList::Values(std::string_view name) const {
  const int i = IndexOfName(name);
  if (i < 0) return std::string();
  const std::string& entry = items_[i];
  const size_t eq = entry.find('=');
  return eq == std::string::npos ? std::string() : entry.substr(eq + 1);
}

// An empty value still leaves an entry, "name=". An empty name matches the first entry that has no
// "=" or starts with one.
void TStringList::SetValue(std::string_view name, std::string_view value) {
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append("=").append(value);
  const int i = IndexOfName(name);
  if (i < 0) {
    items_.push_back(std::move(entry));
  } else {
    items_[i] = std::move(entry);
  }
}

std::string TStringList::Text() const {
  std::string out;
  for (const std::string& line : items_) out.append(line).append("\r\n");
  return out;
}

// The old entries are destroyed before the text is read, so it must not view into them.
void TStringList::SetText(std::string_view text) {
  items_.clear();
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      items_.emplace_back(text.substr(start));
      break;
    }
    items_.emplace_back(text.substr(start, end - start));
    start = end + 1;
    // CR LF is one break: in "a\r\nb" start goes from 2 to 3, without which an empty line would
    // follow "a".
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

}  // namespace text
