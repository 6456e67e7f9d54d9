// Writing lines of the structure description, in the columns the reader
// takes them from: a table line with the caption after "/" past column 37,
// and field lines with the name in columns 1-41, the type in 42-51, the size
// in 53-57 and the key mark in 62.
#pragma once

#include <string>

namespace structure {

std::string FormatTableLine(const std::string& name, const std::string& caption);
std::string FormatFieldLine(const std::string& name, const std::string& type,
                            const std::string& size, bool key);

}  // namespace structure
