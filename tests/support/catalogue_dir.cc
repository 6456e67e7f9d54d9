/*
 * Sets up a temporary directory tree with its alias configuration and ties both to the object's
 * lifetime.
 */
#include "tests/support/catalogue_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace pdx::test {

CatalogueDir::CatalogueDir(const std::string& alias, const std::string& name) {
  char tmpl[] = "/tmp/bookdb_catalogue.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  dir_ = root_ + "/" + name;
  std::filesystem::create_directory(dir_);
  config_ = root_ + "/pdx.conf";
  WriteConfig("[" + alias + "]\nTYPE=STANDARD\nPATH=" + dir_ + "\n");
  // The variable is process-wide, so with two live objects the later one wins.
  setenv("PDX_CONFIG", config_.c_str(), 1);
}

CatalogueDir::~CatalogueDir() {
  unsetenv("PDX_CONFIG");
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void CatalogueDir::WriteConfig(const std::string& text) const {
  std::ofstream(config_, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace pdx::test
