// Lists of field names as components take them: names joined by ";".
#pragma once

#include <string>
#include <vector>

namespace db {

// The names, each trimmed; empty ones are dropped ("ID; Name;" gives ID, Name).
std::vector<std::string> SplitFieldNames(const std::string& names);

}  // namespace db
