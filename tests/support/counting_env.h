// An Env that passes everything to another (the real file system by
// default) and counts the bytes read from each file, by path.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/engine/env.h"

namespace pdx::test {

class CountingEnv : public EnvWrapper {
 public:
  explicit CountingEnv(Env* base = Env::Default()) : EnvWrapper(base) {}

  uint64_t BytesRead(const std::string& path) const;
  void Reset() { bytes_.clear(); }

  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override;

 private:
  friend class CountingFile;
  std::map<std::string, uint64_t> bytes_;
};

}  // namespace pdx::test
