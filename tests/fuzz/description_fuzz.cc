// Fuzzes the description reader: the input is a description file, read
// through the line reader into a structure model.  Reading must end, with
// the model filled or a reader's error, never a crash or a hang.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/files/line_reader.h"
#include "structure/description_reader.h"

namespace {

std::string& InputPath() {
  static std::string path = "/tmp/description_fuzz_" + std::to_string(::getpid()) + ".ini";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    FILE* f = std::fopen(InputPath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  files::LineReader file;
  file.Open(InputPath());
  structure::StructureModel model;
  text::TStringList block_lines;
  structure::ReadDescription(file, model, block_lines);
  // Entry i of every list belongs to the same table.
  const size_t tables = static_cast<size_t>(model.TableStates.Count());
  if (model.TableFields.size() != tables || model.TableIndexes.size() != tables ||
      static_cast<size_t>(model.TableCaptions.Count()) != tables) {
    __builtin_trap();
  }
  return 0;
}
