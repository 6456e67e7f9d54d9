#include "platform/text/exception.h"

namespace text {

std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size());
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const bool placeholder = pattern[i] == '%' && i + 1 < pattern.size() &&
                             (pattern[i + 1] == 's' || pattern[i + 1] == 'd');
    if (placeholder && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      // A "%" of any other kind, or a placeholder with no argument left, is kept as written.
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace text
