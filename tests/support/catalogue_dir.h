// A catalogue directory of a test's own, reached through an alias as the
// programs reach theirs: a fresh directory holding the catalogue directory
// and an alias configuration beside it (so that the catalogue holds tables
// only), named by PDX_CONFIG until the end.
#pragma once

#include <string>

namespace pdx::test {

class CatalogueDir {
 public:
  // The catalogue is the directory `name` of a fresh one; the alias `alias`
  // leads to it.
  explicit CatalogueDir(const std::string& alias, const std::string& name = "catalogue");
  // Unsets PDX_CONFIG and removes everything.
  ~CatalogueDir();
  CatalogueDir(const CatalogueDir&) = delete;
  CatalogueDir& operator=(const CatalogueDir&) = delete;

  const std::string& root() const { return root_; }
  const std::string& dir() const { return dir_; }
  const std::string& config() const { return config_; }
  // Rewrites the alias configuration with `text`.
  void WriteConfig(const std::string& text) const;

 private:
  std::string root_;
  std::string dir_;
  std::string config_;
};

}  // namespace pdx::test
