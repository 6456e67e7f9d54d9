// Fuzzes the repair of a damaged table: the input is a table's files (see
// fuzz_input.h), read for its salvage and rebuilt in place.  The repair
// must end in success or an EngineError, never a crash or a hang; a table
// it has rebuilt must pass the check, and a second repair must find nothing
// to do.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/engine/check.h"
#include "platform/engine/error.h"
#include "platform/engine/repair.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/mem_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pdxfuzz::MemEnv env;
  pdxfuzz::PlaceTable(data, size, &env);
  pdx::RepairReport r;
  try {
    r = pdx::RepairTable("mem", "T.DB", false, &env);
  } catch (const pdx::EngineError&) {
    return 0;
  }
  if (!r.written) return 0;
  std::vector<std::string> faults = pdx::CheckTable("mem", "T.DB", &env);
  if (!faults.empty()) {
    std::fprintf(stderr, "repaired table fails the check: %s\n", faults.front().c_str());
    std::abort();
  }
  if (pdx::RepairTable("mem", "T.DB", false, &env).damaged) {
    std::fprintf(stderr, "a second repair finds damage\n");
    std::abort();
  }
  return 0;
}
