// Verification of a table's files: header, block chain and free list, record
// count, record values, BLOB references, AutoInc counter and key order.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/env.h"

namespace pdx {

// The faults found in table `name` of `dir`, each a finished sentence naming
// the file and what is wrong; empty when the table is sound.  At most
// `max_faults` are reported.
std::vector<std::string> CheckTable(const std::string& dir, const std::string& name,
                                    Env* env = Env::Default(), size_t max_faults = 20);

}  // namespace pdx
