// Fuzzes the data-access layer over a table's files (see fuzz_input.h): a
// table component opened as the window opens its tables (for writing, with
// its default fields), walked from First to the end reading every field as
// text, and closed.  Every step must end in success or the layer's error,
// never a crash or a hang.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/db/database_error.h"
#include "platform/db/table.h"
#include "platform/engine/error.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/mem_env.h"

namespace {

constexpr const char* kAlias = "FuzzDB";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The alias leads to the in-memory directory "mem".
  std::string config = "/tmp/db_table_fuzz_" + std::to_string(::getpid()) + ".conf";
  std::ofstream(config) << "[" << kAlias << "]\nTYPE=STANDARD\nPATH=mem\n";
  ::setenv("PDX_CONFIG", config.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pdxfuzz::MemEnv env;
  pdxfuzz::PlaceTable(data, size, &env);
  db::TTable table;
  table.SetEnv(&env);
  table.SetDatabaseName(kAlias);
  table.SetTableName("T.DB");
  try {
    table.Open();
    int n = 0;
    for (table.First(); !table.Eof() && n < 100000; table.Next(), ++n) {
      for (int k = 0; k < table.FieldCount(); ++k) table.Fields(k)->AsString();
    }
    table.RecordCount();
    table.Close();
  } catch (const db::EDatabaseError&) {
  }
  try {
    table.VerifyTable();
  } catch (const db::EDatabaseError&) {
  }
  return 0;
}
