// Fuzzes the table reader: the input is a table's files (see fuzz_input.h).
// Opening, reading every record, verifying and checking the table must end
// in success or an EngineError, never a crash or a hang.

#include <cstdint>

#include "platform/engine/check.h"
#include "platform/engine/error.h"
#include "platform/engine/table.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/mem_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pdxfuzz::MemEnv env;
  pdxfuzz::PlaceTable(data, size, &env);
  try {
    auto t = pdx::Table::Open("mem", "T.DB", false, &env);
    for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) t->Read(id);
  } catch (const pdx::EngineError&) {
  }
  try {
    pdx::VerifyTable("mem", "T.DB", &env);
  } catch (const pdx::EngineError&) {
  }
  pdx::CheckTable("mem", "T.DB", &env);
  return 0;
}
