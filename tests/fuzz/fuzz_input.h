// How a fuzz input becomes a table's files: the input is a .DB file, or,
// when it starts with "PXMB", a u32 length, that many bytes of .DB and the
// rest as its .MB.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/fuzz/mem_env.h"

namespace pdxfuzz {

inline void PlaceTable(const uint8_t* data, size_t size, MemEnv* env) {
  std::string in(reinterpret_cast<const char*>(data), size);
  if (in.size() >= 8 && in.compare(0, 4, "PXMB") == 0) {
    uint32_t n;
    std::memcpy(&n, in.data() + 4, 4);
    n = std::min<uint32_t>(n, static_cast<uint32_t>(in.size() - 8));
    env->files["mem/T.DB"] = in.substr(8, n);
    env->files["mem/T.MB"] = in.substr(8 + n);
  } else {
    env->files["mem/T.DB"] = in;
  }
}

}  // namespace pdxfuzz
