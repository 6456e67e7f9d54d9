// The Paradox driver: a directory of Paradox tables, through the engine
// (pdx::Table and the engine's index, check and alteration functions).
#pragma once

#include "platform/db/table_storage.h"

namespace db {

// The one Paradox driver of the program.
Driver& ParadoxDriver();

}  // namespace db
