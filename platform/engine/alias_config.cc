/*
 * Finds, reads, queries and rewrites the text configuration that tells what each alias stands for.
 * The functions ending in "In" work on text already read; AliasParams, AliasTypeOf and
 * PostgresqlAliasOf read the file and pass its text to them. AliasParamsIn leaves TYPE out of its
 * list and puts PATH first, a place AliasPath relies on, while the type is found by a separate
 * scan. WithAlias and WithoutAlias only return an edited text; WriteAliasConfig is what puts a
 * text in the file's place.
 */
#include "platform/engine/alias_config.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/engine/error.h"
#include "platform/text/strings.h"

namespace pdx {

std::string AliasConfigPath() {
  // PDX_CONFIG names the file itself, XDG_CONFIG_HOME only the directory above pdx/pdx.conf. A
  // variable that is set but empty counts as unset and the next one is tried.
  if (const char* p = std::getenv("PDX_CONFIG"); p != nullptr && *p != '\0') return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x != '\0') {
    return std::string(x) + "/pdx/pdx.conf";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/pdx/pdx.conf";
}

std::string ReadAliasConfig(const std::string& path, Env* env) {
  // A missing file gets its own kind because AliasParams and ConfigText catch kNotFound and word
  // it again in terms of the alias.
  if (!env->FileExists(path)) {
    FailFile(ErrorKind::kNotFound, path, "no alias configuration here");
  }
  // Only a regular file is opened (a FIFO or a device is refused by the
  // open), and only one of a size a configuration can have is read.
  std::unique_ptr<File> file = env->Open(path, OpenMode::kRead);
  const uint64_t size = file->Size();
  // Tested before the string is allocated, so an oversized file costs no memory.
  if (size > kMaxAliasConfigBytes) {
    FailFile(ErrorKind::kInvalid, path,
             "alias configuration too large (" + std::to_string(size) + " bytes, at most " +
                 std::to_string(kMaxAliasConfigBytes) + ")");
  }
  std::string text(size, '\0');
  // Cut to what was really read; a file that shrank after Size() would otherwise leave zero bytes
  // at the end.
  text.resize(file->Read(0, text.size(), text.data()));
  return text;
}

namespace {

// What a user who lacks the alias can do, appended to the message.
std::string HowToDefine(const std::string& alias) {
  return "; to define it, run \"pdx alias add " + alias + " DIR\", or write there the lines \"[" +
         alias + "]\", \"TYPE=STANDARD\" and \"PATH=DIR\" (DIR: the catalogue's directory)";
}

// A PATH as the program uses it: a relative one joined to the directory of
// the configuration file `config_path`.
std::string ResolvedPath(const std::string& value, const std::string& config_path) {
  // With the configuration at /etc/pdx/pdx.conf, "../data/" becomes "/etc/data", whatever the
  // current directory is. An empty value stays empty, so that AliasPath can refuse it instead of
  // getting the configuration's directory.
  if (value.empty() || value[0] == '/') return value;
  const std::filesystem::path base = std::filesystem::path(config_path).parent_path();
  std::string out =
      (base.empty() ? std::filesystem::path(value) : base / value).lexically_normal().string();
  // lexically_normal keeps a trailing slash; it is dropped here, except from the root "/".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The sections of a configuration: for each line, the alias it belongs to
// ("" before the first section), and the line with its end.
struct ConfigLine {
  std::string section;
  bool header;
  std::string text;
};

std::vector<ConfigLine> ConfigLines(const std::string& config) {
  std::vector<ConfigLine> out;
  std::string section;
  for (size_t at = 0; at < config.size();) {
    size_t end = config.find('\n', at);
    // Each line keeps its newline, so joining the texts of all lines gives the configuration back
    // byte for byte. WithoutAlias depends on this; the last line may have no newline.
    end = end == std::string::npos ? config.size() : end + 1;
    std::string line = config.substr(at, end - at);
    std::string t = text::Trim(line);
    bool header = !t.empty() && t.front() == '[' && t.back() == ']';
    if (header) section = text::Trim(t.substr(1, t.size() - 2));
    // The header line already carries its own section's name, so that removing a section takes its
    // header along.
    out.push_back({section, header, std::move(line)});
    at = end;
  }
  return out;
}

}  // namespace

std::vector<std::string> AliasParams(const std::string& alias) {
  const std::string path = AliasConfigPath();
  std::string text;
  try {
    text = ReadAliasConfig(path);
  } catch (const EngineError& e) {
    // Only a missing file is worded anew; other errors, such as a file that is too large, go on as
    // they are.
    if (e.kind() != ErrorKind::kNotFound) throw;
    Fail(ErrorKind::kNotFound, "alias " + alias,
         "no alias configuration at " + FileText(path) + HowToDefine(alias));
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
      // The first section of that name is the one used: once found is set, a second one is skipped
      // like a foreign section.
      inside = !found && text::SameText(text::Trim(t.substr(1, t.size() - 2)), alias);
      found = found || inside;
      continue;
    }
    if (!inside) continue;
    // The first '=' splits the line, so "OPT=a=b" has the value "a=b". A line without '=' is taken
    // whole as the name, with an empty value.
    size_t eq = t.find('=');
    std::string name = text::Trim(t.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : text::Trim(t.substr(eq + 1));
    if (text::SameText(name, "TYPE")) continue;
    if (text::SameText(name, "PATH")) {
      // The first PATH wins even when its value is empty, because path_line then holds "PATH=" and
      // is no longer empty.
      if (path_line.empty()) path_line = "PATH=" + ResolvedPath(value, path);
      continue;
    }
    params.push_back(name + "=" + value);
  }
  if (!found) {
    Fail(ErrorKind::kNotFound, "alias " + alias,
         "not defined in " + FileText(path) + HowToDefine(alias));
  }
  // PATH comes first wherever it stood in the section; the other lines keep their order.
  if (!path_line.empty()) params.insert(params.begin(), path_line);
  return params;
}

namespace {

// The value of NAME=value in `params` (AliasParamsIn's list), or "" when
// the list has no such line.
std::string ParamValue(const std::vector<std::string>& params, const std::string& name) {
  for (const std::string& p : params) {
    size_t eq = p.find('=');
    if (text::SameText(p.substr(0, eq), name)) return p.substr(eq + 1);
  }
  return "";
}

// The TYPE line's value of the alias's section; "" when it has none.
std::string TypeValueIn(const std::string& config, const std::string& alias) {
  std::istringstream in(config);
  bool inside = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = text::Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      // The next header ends the search, so TYPE comes from the same first section that
      // AliasParamsIn reads.
      if (inside) break;
      inside = text::SameText(text::Trim(t.substr(1, t.size() - 2)), alias);
      continue;
    }
    size_t eq = t.find('=');
    if (inside && text::SameText(text::Trim(t.substr(0, eq)), "TYPE")) {
      return eq == std::string::npos ? "" : text::Trim(t.substr(eq + 1));
    }
  }
  return "";
}

std::string ConfigText(const std::string& alias, std::string* path) {
  *path = AliasConfigPath();
  try {
    return ReadAliasConfig(*path);
  } catch (const EngineError& e) {
    if (e.kind() != ErrorKind::kNotFound) throw;
    Fail(ErrorKind::kNotFound, "alias " + alias, "no alias configuration at " + FileText(*path));
  }
}

}  // namespace

AliasType AliasTypeIn(const std::string& config, const std::string& alias,
                      const std::string& path) {
  AliasParamsIn(config, alias, path);  // raises when there is no such alias
  const std::string type = TypeValueIn(config, alias);
  // A section without a TYPE line and one with an empty TYPE both give "" and count as STANDARD.
  if (type.empty() || text::SameText(type, "STANDARD")) return AliasType::kStandard;
  if (text::SameText(type, "POSTGRESQL")) return AliasType::kPostgresql;
  Fail(ErrorKind::kInvalid, "alias " + alias, "unknown TYPE " + type + " (STANDARD or POSTGRESQL)");
}

AliasType AliasTypeOf(const std::string& alias) {
  std::string path;
  const std::string config = ConfigText(alias, &path);
  return AliasTypeIn(config, alias, path);
}

PostgresqlAlias PostgresqlAliasIn(const std::string& config, const std::string& alias,
                                  const std::string& path) {
  if (AliasTypeIn(config, alias, path) != AliasType::kPostgresql) {
    Fail(ErrorKind::kInvalid, "alias " + alias, "is not a PostgreSQL alias (TYPE=POSTGRESQL)");
  }
  const std::vector<std::string> params = AliasParamsIn(config, alias, path);
  for (const std::string& p : params) {
    // Only the name is compared, so a PASSWORD line with no value is refused too.
    if (text::SameText(p.substr(0, p.find('=')), "PASSWORD")) {
      Fail(ErrorKind::kInvalid, "alias " + alias,
           "holds a PASSWORD; the configuration keeps none: put it in ~/.pgpass or PGPASSWORD");
    }
  }
  PostgresqlAlias a;
  a.name = alias;
  a.host = ParamValue(params, "HOST");
  a.port = ParamValue(params, "PORT");
  a.dbname = ParamValue(params, "DBNAME");
  a.user = ParamValue(params, "USER");
  // ParamValue gives "" both for a missing line and for an empty one, so presence is tested apart:
  // without a SCHEMA line the struct's initial value stands, while "SCHEMA=" empties it and is
  // refused below.
  const bool has_schema = std::any_of(params.begin(), params.end(), [](const std::string& p) {
    return text::SameText(p.substr(0, p.find('=')), "SCHEMA");
  });
  if (has_schema) a.schema = ParamValue(params, "SCHEMA");
  if (a.schema.empty()) Fail(ErrorKind::kInvalid, "alias " + alias, "has an empty SCHEMA");
  if (!a.port.empty()) {
    // Length and digits are tested first, so std::stoi sees at most 99999 and cannot throw.
    // "70000" passes this test and fails the range check; "0" does too.
    const bool digits = a.port.size() <= 5 && std::all_of(a.port.begin(), a.port.end(), [](char c) {
                          return c >= '0' && c <= '9';
                        });
    if (!digits || std::stoi(a.port) < 1 || std::stoi(a.port) > 65535) {
      Fail(ErrorKind::kInvalid, "alias " + alias, "PORT " + a.port + " is not a port number");
    }
  }
  return a;
}

PostgresqlAlias PostgresqlAliasOf(const std::string& alias) {
  std::string path;
  const std::string config = ConfigText(alias, &path);
  return PostgresqlAliasIn(config, alias, path);
}

std::string AliasPath(const std::string& alias) {
  std::vector<std::string> params = AliasParams(alias);
  // AliasParamsIn writes the prefix itself in capitals, so this exact comparison holds however the
  // file spells the name. The 5 used below is the length of "PATH=".
  if (params.empty() || params[0].rfind("PATH=", 0) != 0) {
    Fail(ErrorKind::kNotFound, "alias " + alias, "has no PATH");
  }
  // An empty path would put the tables in whatever the current directory is.
  if (params[0].size() == 5) Fail(ErrorKind::kInvalid, "alias " + alias, "has an empty PATH");
  return params[0].substr(5);
}

std::vector<std::string> AliasNamesIn(const std::string& config) {
  std::vector<std::string> names;
  for (const ConfigLine& l : ConfigLines(config)) {
    // Names come in file order as written between the brackets, trimmed, with repeated ones
    // repeated.
    if (l.header) names.push_back(l.section);
  }
  return names;
}

bool IsAliasName(const std::string& name) {
  // A name must read back as it was written: headers are trimmed inside their brackets, so " a"
  // would come back as "a".
  if (name.empty() || name != text::Trim(name) || name[0] == ';' || name[0] == '#') return false;
  // As unsigned char, bytes from 0x80 up are not negative and pass, so letters outside ASCII are
  // allowed. A newline would break the header line in two.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '[' || c == ']') return false;
  }
  return true;
}

std::string WithAlias(const std::string& config, const std::string& alias, const std::string& dir) {
  std::string out = config;
  // A last line without a newline is ended first, or the new header would be glued to it. An empty
  // configuration gets no blank line in front.
  if (!out.empty() && out.back() != '\n') out += '\n';
  if (!out.empty() && !out.ends_with("\n\n")) out += '\n';  // one blank line between sections
  return out + "[" + alias + "]\nTYPE=STANDARD\nPATH=" + dir + "\n";
}

std::string WithoutAlias(const std::string& config, const std::string& alias,
                         const std::string& path) {
  std::string out;
  bool found = false;
  for (const ConfigLine& l : ConfigLines(config)) {
    if (l.header && text::SameText(l.section, alias)) found = true;
    // Every section of that name goes, with its comments and blank lines up to the next header.
    // Lines before the first header have an empty section name and are kept even for an empty
    // `alias`.
    if (!text::SameText(l.section, alias) || l.section.empty()) out += l.text;
  }
  if (!found) Fail(ErrorKind::kNotFound, "alias " + alias, "not defined in " + FileText(path));
  return out;
}

void WriteAliasConfig(const std::string& path, const std::string& text, Env* env) {
  const std::filesystem::path p(path);
  const std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
  std::vector<std::string> missing;
  // Walks up to the nearest existing directory, so `missing` runs from the innermost outwards and
  // is created in reverse: for /a/b/c with only /a there, /a/b is made before /a/b/c.
  for (std::filesystem::path d = dir; !d.empty() && !env->DirectoryExists(d.string());
       d = d.parent_path()) {
    missing.push_back(d.string());
    // The root is its own parent; without this the loop would not end if even the root were
    // reported missing.
    if (d == d.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) env->CreateDir(*it);
  // The temporary file lies beside the target, so the rename stays within one directory and the
  // old configuration remains in place until the new one is complete.
  const std::string tmp = path + ".new~";
  {
    // Synced before the rename, so that after a crash the final name does not point to contents
    // that never reached the disk. The block ends the File's life before the rename.
    std::unique_ptr<File> f = env->Open(tmp, OpenMode::kCreate);
    f->Write(0, text);
    f->Sync();
  }
  env->Rename(tmp, path);
  // Syncing the directory makes the rename itself last through a crash.
  env->SyncDir(dir);
}

}  // namespace pdx
