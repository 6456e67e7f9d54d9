/*
 * Cuts a semicolon-joined list into trimmed names, keeping their order and any duplicates.
 */
#include "platform/db/field_names.h"

#include "platform/text/strings.h"

namespace db {

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = names.find(';', start);
    std::string name =
        text::Trim(names.substr(start, end == std::string::npos ? end : end - start));
    if (!name.empty()) out.push_back(std::move(name));
    // The piece after the last semicolon is already stored when this returns.
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

}  // namespace db
