// Fuzzes the alias configuration reader: the input is a configuration's
// text, asked for a few aliases.  Every answer must be a parameter list
// (PATH first when there is one) or the engine's not-found error.

#include <cstdint>
#include <string>

#include "platform/engine/alias_config.h"
#include "platform/engine/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string config(reinterpret_cast<const char*>(data), size);
  for (const char* alias : {"BooksDB", "booksdb", "", "[x]"}) {
    try {
      std::vector<std::string> params = pdx::AliasParamsIn(config, alias, "fuzz.conf");
      for (size_t k = 1; k < params.size(); ++k) {
        if (params[k].rfind("PATH=", 0) == 0) __builtin_trap();  // PATH only first
      }
    } catch (const pdx::EngineError& e) {
      if (e.kind() != pdx::ErrorKind::kNotFound) __builtin_trap();
    }
  }
  return 0;
}
