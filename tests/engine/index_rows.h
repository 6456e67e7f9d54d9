// The rows of a keyed table's secondary indexes read back from their .X
// files, each row's data block (Blk Num) held against the block where the
// table keeps the record with the row's primary key.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/env.h"

namespace pdx::test {

// One line for each row of an index of keyed table `name` of `dir` that
// names another block than its record's ("NAME.X02 row 5: block 1, its
// record in block 3"), or whose record the table lacks; one for an index
// whose row count differs from the table's.  Empty when every row is right.
std::vector<std::string> RowsNamingAnotherBlock(const std::string& dir, const std::string& name,
                                                Env* env = Env::Default());

}  // namespace pdx::test
