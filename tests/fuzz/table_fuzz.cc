// Fuzzes the table reader: the input is a .DB file, optionally followed by a
// .MB file (the first 4 bytes give the .DB part's length when the input
// starts with "PXMB").  Opening, reading every record and checking the table
// must end in success or an EngineError, never a crash or a hang.

#include <cstdint>
#include <cstring>

#include "platform/engine/check.h"
#include "platform/engine/error.h"
#include "platform/engine/table.h"
#include "tests/fuzz/mem_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pdxfuzz::MemEnv env;
  std::string in(reinterpret_cast<const char*>(data), size);
  if (in.size() >= 8 && in.compare(0, 4, "PXMB") == 0) {
    uint32_t n;
    std::memcpy(&n, in.data() + 4, 4);
    n = std::min<uint32_t>(n, static_cast<uint32_t>(in.size() - 8));
    env.files["mem/T.DB"] = in.substr(8, n);
    env.files["mem/T.MB"] = in.substr(8 + n);
  } else {
    env.files["mem/T.DB"] = in;
  }
  try {
    auto t = pdx::Table::Open("mem", "T.DB", false, &env);
    for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) t->Read(id);
  } catch (const pdx::EngineError&) {
  }
  pdx::CheckTable("mem", "T.DB", &env);
  return 0;
}
