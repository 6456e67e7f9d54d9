/*
 * Gives tests a scratch directory and helpers that handle files whole, so that a test can copy a
 * tree, run something on it and compare bytes before and after.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace pdx::test {

TempDir::TempDir() {
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/bookdb_test.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code form does not throw; an exception leaving a destructor would end the test
  // process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

uint64_t FileSize(const std::string& path) {
  // Throws filesystem_error when the file is missing, unlike ReadBytes, which returns an empty
  // string.
  return std::filesystem::file_size(path);
}

std::map<std::string, std::string> FilesOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_regular_file()) files[e.path().filename().string()] = ReadBytes(e.path().string());
  }
  return files;
}

void CopyTree(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  // Without overwrite_existing, a file already in the target would make the copy throw.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The copies must be writable even when the originals are not.
  for (const auto& e : fs::recursive_directory_iterator(to)) {
    // With add, the other permission bits stay as copied, including the execute bits that
    // directories need to be entered.
    fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add);
  }
}

}  // namespace pdx::test
