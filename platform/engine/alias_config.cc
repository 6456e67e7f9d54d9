#include "platform/engine/alias_config.h"

#include <cstdlib>
#include <memory>
#include <sstream>

#include "platform/engine/error.h"
#include "platform/text/strings.h"

namespace pdx {

std::string AliasConfigPath() {
  if (const char* p = std::getenv("PDX_CONFIG"); p != nullptr && *p != '\0') return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x != '\0') {
    return std::string(x) + "/pdx/pdx.conf";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/pdx/pdx.conf";
}

std::string ReadAliasConfig(const std::string& path, Env* env) {
  if (!env->FileExists(path)) {
    FailFile(ErrorKind::kNotFound, path, "no alias configuration here");
  }
  // Only a regular file is opened (a FIFO or a device is refused by the
  // open), and only one of a size a configuration can have is read.
  std::unique_ptr<File> file = env->Open(path, OpenMode::kRead);
  const uint64_t size = file->Size();
  if (size > kMaxAliasConfigBytes) {
    FailFile(ErrorKind::kInvalid, path,
             "alias configuration too large (" + std::to_string(size) + " bytes, at most " +
                 std::to_string(kMaxAliasConfigBytes) + ")");
  }
  std::string text(size, '\0');
  text.resize(file->Read(0, text.size(), text.data()));
  return text;
}

std::vector<std::string> AliasParams(const std::string& alias) {
  const std::string path = AliasConfigPath();
  std::string text;
  try {
    text = ReadAliasConfig(path);
  } catch (const EngineError& e) {
    if (e.kind() != ErrorKind::kNotFound) throw;
    Fail(ErrorKind::kNotFound, "alias " + alias, "no alias configuration at " + FileText(path));
  }
  return AliasParamsIn(text, alias, path);
}

std::vector<std::string> AliasParamsIn(const std::string& config, const std::string& alias,
                                       const std::string& path) {
  std::istringstream in(config);
  std::vector<std::string> params;
  std::string path_line;
  bool found = false, inside = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = text::Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      inside = !found && text::SameText(text::Trim(t.substr(1, t.size() - 2)), alias);
      found = found || inside;
      continue;
    }
    if (!inside) continue;
    size_t eq = t.find('=');
    std::string name = text::Trim(t.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : text::Trim(t.substr(eq + 1));
    if (text::SameText(name, "TYPE")) continue;
    if (text::SameText(name, "PATH")) {
      if (path_line.empty()) path_line = "PATH=" + value;
      continue;
    }
    params.push_back(name + "=" + value);
  }
  if (!found) Fail(ErrorKind::kNotFound, "alias " + alias, "not defined in " + FileText(path));
  if (!path_line.empty()) params.insert(params.begin(), path_line);
  return params;
}

std::string AliasPath(const std::string& alias) {
  std::vector<std::string> params = AliasParams(alias);
  if (params.empty() || params[0].rfind("PATH=", 0) != 0) {
    Fail(ErrorKind::kNotFound, "alias " + alias, "has no PATH");
  }
  // An empty path would put the tables in whatever the current directory is.
  if (params[0].size() == 5) Fail(ErrorKind::kInvalid, "alias " + alias, "has an empty PATH");
  return params[0].substr(5);
}

}  // namespace pdx
