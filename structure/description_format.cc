/*
 * Builds description lines by resizing one string to each column's start before appending the next
 * part.
 */
#include "structure/description_format.h"

namespace structure {

std::string FormatTableLine(const std::string& name, const std::string& caption) {
  std::string line = "Table: " + name;
  line.resize(std::max<size_t>(line.size() + 1, 40), ' ');
  return line + "/ " + caption;
}

std::string FormatFieldLine(const std::string& name, const std::string& type,
                            const std::string& size, bool key) {
  std::string line = name;
  // A longer name is cut to 41 characters, so the type still starts in column 42.
  line.resize(41, ' ');
  line += type;
  line.resize(52, ' ');
  line += size;
  if (key) {
    line.resize(61, ' ');
    line += "*";
  }
  return line;
}

}  // namespace structure
