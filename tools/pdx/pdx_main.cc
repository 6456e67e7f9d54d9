// pdx: the engine shell.  Each command works on a directory of tables (or
// ":ALIAS").  Exit status 0 on success (with a note on standard error
// when a change is committed but its files are written later); 1 on an
// error, with a one-line message on standard error; 2 on a usage error, with the usage on standard
// error.  --help prints the usage on standard output, --version the version.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/alias_config.h"
#include "platform/engine/alteration_record.h"
#include "platform/engine/check.h"
#include "platform/engine/env.h"
#include "platform/engine/error.h"
#include "platform/engine/filename.h"
#include "platform/engine/index.h"
#include "platform/engine/repair.h"
#include "platform/engine/sql/sql_executor.h"
#include "platform/engine/table.h"
#include "platform/engine/value_text.h"
#include "platform/text/cp1251.h"
#include "platform/text/strings.h"
#include "tools/pdx/codepage.h"
#include "tools/pdx/copy.h"
#include "tools/pdx/csv.h"
#include "translations/l10n.h"

namespace pdxtool {
namespace {

#ifndef PDX_VERSION
#define PDX_VERSION "0"
#endif

using l10n::Tr;

// The usage, in the user's language.
// clang-format off
std::string Usage() {
  return Tr("pdx",
    "usage: pdx COMMAND DIR ...   (DIR may be :ALIAS)\n"
    "       pdx --help | --version\n"
    "  pdx info DIR TABLE                 fields, key and indexes\n"
    "  pdx dump [--no-blobs] DIR TABLE    records as CSV (UTF-8, header row)\n"
    "  pdx load [--keep-going] DIR TABLE < FILE.csv\n"
    "                                     append records read as CSV, all or none;\n"
    "                                     --keep-going: skip the lines that cannot go in\n"
    "  pdx check DIR [TABLE]              verify the files of one or every table\n"
    "  pdx repair DIR TABLE [--dry-run]   rebuild a damaged table from what can be read of it;\n"
    "                                     the damaged files are kept as NAME.EXT.damaged-N\n"
    "  pdx create DIR TABLE NAME:TYPE...  new table; TYPE is a letter (A40, I, +, M20 ...),\n"
    "                                     key fields first, marked with a final * (ID:I*)\n"
    "  pdx sql [--format csv|table] [--param NAME=VALUE]... DIR STATEMENT|-\n"
    "                                     run one SQL statement, or with - those read from\n"
    "                                     standard input (separated by ;); a query's rows go\n"
    "                                     out as CSV (UTF-8, header row) or as a table; the\n"
    "                                     records a change changed are counted on standard error\n"
    "  pdx copy SOURCE DEST [TABLE...] [--replace]\n"
    "                                     copy tables (all when none is named) between\n"
    "                                     directories, aliases and sqlite:FILE\n"
    "  pdx alias [list]                   the aliases of the configuration file\n"
    "  pdx alias show NAME                an alias's lines (its PATH as programs take it)\n"
    "  pdx alias add NAME DIR             a new alias of the directory DIR\n"
    "  pdx alias remove NAME              the alias taken out of the configuration file\n"
    "Exit status: 0 done, 1 an error (its message on standard error), 2 a usage error.\n")
      .toStdString();
}
// clang-format on

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A text of pdx in the user's language (`tr`, a Tr("pdx", ...) text) with
// its %1, %2 ... filled in by `args`, all in UTF-8.
template <typename... Args>
std::string Fill(const QString& tr, const Args&... args) {
  if constexpr (sizeof...(args) == 0) {
    return tr.toStdString();
  } else {
    return tr.arg(QString::fromStdString(args)...).toStdString();
  }
}

// The same as message text, which is code page 1251 until it is written
// out: the arguments are code page 1251 too, and a character of theirs that
// the code page lacks is carried (text::NameToCp1251).
template <typename... Args>
std::string Say(const QString& tr, const Args&... args) {
  return text::NameToCp1251(Fill(tr, text::Cp1251ToUtf8(args)...));
}

// A message of the engine or the system (code page 1251) in the user's
// language (l10n::Message), still code page 1251.
std::string Translated(const char* message) {
  return text::NameToCp1251(l10n::Message(text::Cp1251ToUtf8(message)));
}

// Text of the terminal (UTF-8) in a message, which is code page 1251: whole
// (characters the code page lacks carried, text::NameToCp1251), a long one
// shortened with its size said.
std::string Text(const std::string& utf8) {
  return text::NameToCp1251(text::Shortened(utf8, pdx::kPathShown));
}

std::string ResolveDir(const std::string& arg) {
  if (!arg.empty() && arg[0] == ':') return pdx::AliasPath(arg.substr(1));
  return arg;
}

// The character set of a table's text: its code page, or its language
// driver's where the header gives no code page.
int CodePageOf(const pdx::Table& t) {
  return t.code_page();
}
const std::string& LanguageDriverOf(const pdx::Table& t) {
  return t.sort_order_id();
}

int Info(const std::string& dir, const std::string& name) {
  auto t = pdx::Table::Open(dir, name, false);
  CodePage cp(CodePageOf(*t), LanguageDriverOf(*t));
  static const char* levels[] = {"3.0", "3.0", "3.0", "3.0", "3.5", "4.0", "4.0",
                                 "4.0", "4.0", "4.0", "5.0", "5.0", "7.0"};
  std::cout << "Table: " << t->name() << "\n"
            << "Level: " << levels[t->file_version()] << "\n"
            << "Code page: " << t->code_page() << (t->sort_order_id().empty() ? "" : " (")
            << t->sort_order_id() << (t->sort_order_id().empty() ? "" : ")") << "\n"
            << "Block size: " << t->block_size() << "\n"
            << "Records: " << t->record_count() << "\n";
  const std::vector<pdx::FieldDef>& fields = t->fields();
  const int key_fields = t->key_fields();
  std::cout << "Fields:\n";
  for (size_t k = 0; k < fields.size(); ++k) {
    const pdx::FieldDef& f = fields[k];
    std::cout << "  " << k + 1 << " " << cp.ToUtf8(f.name) << " " << pdx::FieldTypeName(f.type)
              << " " << f.size << (static_cast<int>(k) < key_fields ? " key" : "") << "\n";
  }
  std::cout << "Primary key:";
  for (int k = 0; k < key_fields; ++k) {
    std::cout << (k ? ";" : " ") << cp.ToUtf8(fields[static_cast<size_t>(k)].name);
  }
  std::cout << (key_fields == 0 ? " none" : "") << "\n";
  std::cout << "Indexes:";
  bool any = false;
  for (const pdx::IndexDef& d : pdx::ListIndexes(dir, t->name())) {
    if (d.primary) continue;
    any = true;
    std::cout << "\n  " << cp.ToUtf8(d.name) << " (";
    for (size_t k = 0; k < d.fields.size(); ++k)
      std::cout << (k ? ";" : "") << cp.ToUtf8(d.fields[k]);
    std::cout << ")" << (d.unique ? " unique" : "")
              << (d.case_insensitive ? " case-insensitive" : "")
              << (d.descending ? " descending" : "");
  }
  std::cout << (any ? "" : " none") << "\n";
  return 0;
}

bool IsText(const pdx::FieldDef& f) {
  return f.type == pdx::FieldType::kAlpha || f.type == pdx::FieldType::kMemo ||
         f.type == pdx::FieldType::kFmtMemo;
}

int Dump(const std::string& dir, const std::string& name, bool blobs) {
  auto t = pdx::Table::Open(dir, name, false);
  CodePage cp(CodePageOf(*t), LanguageDriverOf(*t));
  const auto& fs = t->fields();
  std::vector<std::string> row;
  for (const auto& f : fs) row.push_back(cp.ToUtf8(f.name));
  std::string out = CsvLine(row);
  for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    row.clear();
    for (size_t k = 0; k < fs.size(); ++k) {
      const pdx::FieldDef& f = fs[k];
      if (pdx::IsBlobType(f.type) && !blobs) {
        row.push_back(t->BlobLength(id, static_cast<int>(k)) ? "<blob>" : "");
        continue;
      }
      pdx::Value v = t->ReadField(id, static_cast<int>(k));
      std::string s = pdx::FormatValue(f, v);
      row.push_back(IsText(f) ? cp.ToUtf8(s) : s);
    }
    out += CsvLine(row);
    if (out.size() > (1 << 20)) {
      std::cout << out;
      out.clear();
    }
  }
  std::cout << out;
  return 0;
}

// The record of one CSV row whose columns are the fields `map` names, or
// (false) the reason it is none in `why`.
bool ToRecord(const std::vector<std::string>& row, const std::vector<std::string>& header,
              const std::vector<int>& map, const pdx::Table& t, CodePage& cp, pdx::Record* rec,
              std::string* why) {
  if (row.size() != header.size()) {
    *why = Say(Tr("pdx", "%1 values for %2 columns"), std::to_string(row.size()),
               std::to_string(header.size()));
    return false;
  }
  const auto& fs = t.fields();
  *rec = pdx::Record(fs.size());
  for (size_t c = 0; c < row.size(); ++c) {
    const pdx::FieldDef& f = fs[static_cast<size_t>(map[c])];
    // A NUL would end the value in the table's file: refused, not cut.
    if (row[c].find('\0') != std::string::npos) {
      *why = Say(Tr("pdx", "the value of %1 holds a NUL character"), Text(header[c]));
      return false;
    }
    try {
      (*rec)[static_cast<size_t>(map[c])] =
          pdx::ParseValue(f, IsText(f) ? cp.FromUtf8(row[c]) : row[c]);
    } catch (const std::exception& e) {
      *why = Translated(e.what());
      return false;
    }
  }
  return true;
}

// One batch: every line is read and converted, then every record added,
// and the table written once.  A line that is not a record, or a record the
// table refuses (its key already there), adds nothing at all, and the
// message names the line.  With keep_going such lines are passed over
// instead, each named on standard error, and the rest loaded; the count of
// what was passed over, and why, follows.  A UTF-8 byte-order mark before
// the header is passed over.
int Load(const std::string& dir, const std::string& name, bool keep_going) {
  auto t = pdx::Table::Open(dir, name, true);
  CodePage cp(CodePageOf(*t), LanguageDriverOf(*t));
  std::vector<std::string> header, row;
  size_t took = 0;
  size_t next = 1;  // the line the next record starts on
  auto read = [&](std::vector<std::string>* record) {
    try {
      return ReadCsvRecord(std::cin, record, &took);
    } catch (const std::exception& e) {
      throw std::runtime_error(Say(Tr("pdx", "line %1: %2; nothing loaded"), std::to_string(next),
                                   Translated(e.what())));
    }
  };
  if (!read(&header)) return 0;
  next += took;
  if (header[0].rfind("\xEF\xBB\xBF", 0) == 0) header[0].erase(0, 3);
  std::vector<int> map;
  for (const std::string& h : header) {
    int k = t->FieldIndex(cp.FromUtf8(h));
    if (k < 0) {
      throw std::runtime_error(
          Say(Tr("pdx", "%1: no field named %2"), pdx::FileText(t->name()), Text(h)));
    }
    map.push_back(k);
  }
  size_t unreadable = 0, duplicates = 0;
  auto skip = [&](size_t line, const std::string& why) {
    if (!keep_going) {
      throw std::runtime_error(
          Say(Tr("pdx", "line %1: %2; nothing loaded"), std::to_string(line), why));
    }
    std::cerr << "pdx: "
              << Fill(Tr("pdx", "line %1 skipped: %2"), std::to_string(line),
                      text::Cp1251ToUtf8(why))
              << "\n";
  };
  struct Line {
    size_t number;
    pdx::Record rec;
  };
  std::vector<Line> lines;
  while (read(&row)) {
    const size_t line = next;
    next += took;
    if (row.size() == 1 && row[0].empty()) continue;  // blank line
    Line l{line, {}};
    std::string why;
    if (ToRecord(row, header, map, *t, cp, &l.rec, &why)) {
      lines.push_back(std::move(l));
    } else {
      skip(line, why);
      ++unreadable;
    }
  }
  size_t loaded = 0;
  for (const Line& l : lines) {
    try {
      t->Append(l.rec);
      ++loaded;
    } catch (const std::exception& e) {
      const auto* engine = dynamic_cast<const pdx::EngineError*>(&e);
      if (!keep_going || engine == nullptr || engine->kind() != pdx::ErrorKind::kKeyViolation) {
        t->Discard();
        throw std::runtime_error(Say(Tr("pdx", "line %1: %2; nothing loaded"),
                                     std::to_string(l.number), Translated(e.what())));
      }
      skip(l.number, Translated(e.what()));
      ++duplicates;
    }
  }
  t->Close();
  if (unreadable + duplicates > 0) {
    std::cerr << "pdx: "
              << Fill(Tr("pdx",
                         "%1 of %2 records loaded; skipped: %3 not read as a record, %4 with a "
                         "key already in the table"),
                      std::to_string(loaded), std::to_string(loaded + unreadable + duplicates),
                      std::to_string(unreadable), std::to_string(duplicates))
              << "\n";
  }
  return 0;
}

// A table under an alteration on record is not checked: its files may be
// between two states (the put-back of its copies cut short too), and its
// old files are kept whole in the copies the record names.  It is reported
// as busy (the altering program runs) or as an unfinished alteration, with
// what to do, and fails the check; so does every table while the record
// cannot be read.  A restructure the engine left unfinished (its temporary
// "__rs_" tables, its marker) is finished or undone by opening the table,
// as every open does; the temporary tables are not checked on their own.
int Check(const std::string& dir, const std::vector<std::string>& names) {
  pdx::Env* env = pdx::Env::Default();
  std::vector<std::string> tables = names.empty() ? pdx::ListTables(env, dir) : names;
  int bad = 0;
  for (const std::string& name : tables) {
    std::string file = pdx::TableFileName(name);
    try {
      pdx::RefuseUnderAlteration(env, dir, file);
    } catch (const pdx::EngineError& e) {
      std::cout << text::Cp1251ToUtf8(e.what()) << "\n";
      ++bad;
      continue;
    }
    if (pdx::NeedsRecovery(env, dir, file)) {
      try {
        pdx::Table::Open(dir, file, false, env)->Close();
        std::cout << name << ": an interrupted restructure was finished or undone\n";
      } catch (const std::exception& e) {
        std::cout << name << ": unfinished restructure (" << text::Cp1251ToUtf8(e.what())
                  << "); it is finished or undone when the table is next opened where its "
                     "directory can be written\n";
        ++bad;
        continue;
      }
    }
    std::vector<std::string> faults = pdx::CheckTable(dir, name);
    if (faults.empty()) {
      std::cout << name << ": ok\n";
      continue;
    }
    ++bad;
    for (const std::string& f : faults) std::cout << text::Cp1251ToUtf8(f) << "\n";
  }
  if (bad > 0) {
    throw std::runtime_error(Say(Tr("pdx", "%1 of %2 tables failed the check"), std::to_string(bad),
                                 std::to_string(tables.size())));
  }
  return 0;
}

// The report goes to standard output, in UTF-8; a table that cannot be
// repaired (its header unreadable) is an error.
int Repair(const std::string& dir, const std::string& name, bool dry_run) {
  pdx::RepairReport r = pdx::RepairTable(dir, name, dry_run);
  CodePage cp(r.code_page, r.sort_order_id);
  for (const std::string& line : r.lines) std::cout << cp.ToUtf8(line) << "\n";
  return 0;
}

// NAME:TYPE with TYPE a field letter and, for A, Y, M, B, F, O, G and #, a size.
pdx::FieldDef ParseFieldText(const std::string& field_text) {
  size_t colon = field_text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= field_text.size()) {
    throw UsageError(Fill(Tr("pdx", "bad field '%1': expected NAME:TYPE"), field_text));
  }
  pdx::FieldDef f;
  f.name = field_text.substr(0, colon);
  char letter = field_text[colon + 1];
  std::string size = field_text.substr(colon + 2);
  if (!size.empty() && size.back() == '*') size.pop_back();  // key mark, read by Create
  static const std::pair<char, pdx::FieldType> kLetters[] = {
      {'A', pdx::FieldType::kAlpha},   {'D', pdx::FieldType::kDate},
      {'S', pdx::FieldType::kShort},   {'I', pdx::FieldType::kLong},
      {'$', pdx::FieldType::kMoney},   {'N', pdx::FieldType::kNumber},
      {'L', pdx::FieldType::kLogical}, {'M', pdx::FieldType::kMemo},
      {'B', pdx::FieldType::kBinary},  {'F', pdx::FieldType::kFmtMemo},
      {'O', pdx::FieldType::kOle},     {'G', pdx::FieldType::kGraphic},
      {'T', pdx::FieldType::kTime},    {'@', pdx::FieldType::kTimestamp},
      {'+', pdx::FieldType::kAutoInc}, {'#', pdx::FieldType::kBcd},
      {'Y', pdx::FieldType::kBytes}};
  bool known = false;
  for (auto [l, t] : kLetters) {
    if (l == letter) {
      f.type = t;
      known = true;
    }
  }
  if (!known) throw UsageError(Fill(Tr("pdx", "bad field '%1': unknown type letter"), field_text));
  pdx::FieldDef probe = f;
  probe.size = 0;
  switch (f.type) {
    case pdx::FieldType::kShort: f.size = 2; break;
    case pdx::FieldType::kLogical: f.size = 1; break;
    case pdx::FieldType::kMoney:
    case pdx::FieldType::kNumber:
    case pdx::FieldType::kTimestamp: f.size = 8; break;
    case pdx::FieldType::kDate:
    case pdx::FieldType::kLong:
    case pdx::FieldType::kTime:
    case pdx::FieldType::kAutoInc: f.size = 4; break;
    default:
      if (size.empty()) {
        f.size = pdx::IsBlobType(f.type) ? 10 : -1;
      } else {
        f.size = std::atoi(size.c_str());
        if (pdx::IsBlobType(f.type)) f.size += 10;  // the size given is the leader
      }
  }
  return f;
}

int Create(const std::string& dir, const std::string& name,
           const std::vector<std::string>& field_texts) {
  std::vector<pdx::FieldDef> fields;
  CodePage cp(1251);
  int keys = 0;
  for (const std::string& s : field_texts) {
    pdx::FieldDef f = ParseFieldText(s);
    f.name = cp.FromUtf8(f.name);
    if (s.back() == '*') {
      if (keys != static_cast<int>(fields.size())) {
        throw UsageError(Fill(Tr("pdx", "key fields (marked *) must come first")));
      }
      ++keys;
    }
    fields.push_back(f);
  }
  pdx::Table::Create(dir, pdx::NewTableFileName(name), fields, keys);
  return 0;
}

// A query's rows: as `pdx dump` writes CSV, or lined up in columns.
class QueryOutput : public pdx::SqlOutput {
 public:
  explicit QueryOutput(bool table) : table_(table) {}
  ~QueryOutput() override { Finish(); }

  void Columns(const std::vector<std::string>& names, int code_page,
               const std::string& sort_order_id) override {
    Finish();
    cp_ = std::make_unique<CodePage>(code_page, sort_order_id);
    Add(names, std::vector<bool>(names.size(), false));
  }
  void Row(const std::vector<std::string>& cells, const std::vector<bool>& null) override {
    Add(cells, null);
  }

  // Writes what is held: the lines of a table go out when it is whole.
  void Finish() {
    if (!table_ || rows_.empty()) {
      std::cout << out_;
      out_.clear();
      return;
    }
    std::vector<size_t> width(rows_[0].size(), 0);
    for (const auto& r : rows_) {
      for (size_t k = 0; k < r.size() && k < width.size(); ++k) {
        width[k] = std::max(width[k], Chars(r[k]));
      }
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
      std::string line;
      for (size_t k = 0; k < rows_[i].size(); ++k) {
        if (k) line += " | ";
        line += rows_[i][k];
        if (k + 1 < rows_[i].size()) line.append(width[k] - Chars(rows_[i][k]), ' ');
      }
      std::cout << line << "\n";
      if (i == 0) {
        std::string rule;
        for (size_t k = 0; k < width.size(); ++k)
          rule += (k ? "-+-" : "") + std::string(width[k], '-');
        std::cout << rule << "\n";
      }
    }
    rows_.clear();
  }

 private:
  // Characters of UTF-8 text (the bytes that start one).
  static size_t Chars(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }

  void Add(const std::vector<std::string>& cells, const std::vector<bool>& null) {
    std::vector<std::string> row;
    for (size_t k = 0; k < cells.size(); ++k) {
      row.push_back(table_ && null[k] ? "NULL" : cp_->ToUtf8(cells[k]));
    }
    if (table_) {
      rows_.push_back(std::move(row));
      return;
    }
    out_ += CsvLine(row);
    if (out_.size() > (1 << 20)) {
      std::cout << out_;
      out_.clear();
    }
  }

  bool table_;
  std::unique_ptr<CodePage> cp_;
  std::string out_;
  std::vector<std::vector<std::string>> rows_;
};

// The statements of a script: split at each ';' outside quotes and
// "quoted names"; blank ones are passed over.
std::vector<std::string> SplitStatements(const std::string& script) {
  std::vector<std::string> out;
  std::string current;
  char quote = 0;
  for (char c : script) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      if (!text::Trim(current).empty()) out.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  if (!text::Trim(current).empty()) out.push_back(current);
  return out;
}

int Sql(const std::string& dir, const std::string& statement, const pdx::SqlParams& params,
        bool table) {
  std::vector<std::string> statements;
  const bool script = statement == "-";
  if (script) {
    std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    statements = SplitStatements(all);
  } else {
    statements.push_back(statement);
  }
  QueryOutput out(table);
  for (size_t k = 0; k < statements.size(); ++k) {
    const std::string where = script ? Say(Tr("pdx", "statement %1: "), std::to_string(k + 1)) : "";
    pdx::SqlOutcome r;
    try {
      r = pdx::RunSql(dir, statements[k], params, &out, pdx::Env::Default(),
                      pdx::SqlCharset::kUtf8);
    } catch (const pdx::CommittedNotWritten&) {
      throw;
    } catch (const std::exception& e) {
      out.Finish();
      if (!script) throw;
      throw std::runtime_error(where + e.what());
    }
    out.Finish();
    if (r.counts) {
      std::cerr << "pdx: " << text::Cp1251ToUtf8(where)
                << Fill(r.changed == 1 ? Tr("pdx", "%1 record changed")
                                       : Tr("pdx", "%1 records changed"),
                        std::to_string(r.changed))
                << "\n";
    } else if (script && !r.query) {
      std::cerr << "pdx: " << text::Cp1251ToUtf8(where) << Fill(Tr("pdx", "done")) << "\n";
    }
  }
  return 0;
}

// The configuration file's text; empty when there is none yet.
std::string AliasConfigText(const std::string& path) {
  try {
    return pdx::ReadAliasConfig(path);
  } catch (const pdx::EngineError& e) {
    if (e.kind() != pdx::ErrorKind::kNotFound) throw;
    return "";
  }
}

// pdx alias: the aliases of the configuration file (AliasConfigPath), each
// as its name, a tab and its directory; one alias's lines; a new alias,
// whose PATH is written as an absolute path to an existing directory; an
// alias taken out.  Changes replace the file all or nothing.
int Alias(const std::vector<std::string>& args) {
  const std::string path = pdx::AliasConfigPath();
  const std::string what = args.empty() ? "list" : args[0];
  const std::string config = AliasConfigText(path);
  auto need = [&](size_t n) {
    if (args.size() != n) {
      throw UsageError(Fill(Tr("pdx", "wrong number of arguments for alias %1"), what));
    }
  };
  if (what == "list") {
    need(args.empty() ? 0 : 1);
    for (const std::string& name : pdx::AliasNamesIn(config)) {
      const std::vector<std::string> params = pdx::AliasParamsIn(config, name, path);
      const bool has_path = !params.empty() && params[0].rfind("PATH=", 0) == 0;
      std::cout << name << "\t" << (has_path ? params[0].substr(5) : "") << "\n";
    }
    return 0;
  }
  if (what == "show") {
    need(2);
    std::string name = args[1];  // as the file spells it
    for (const std::string& n : pdx::AliasNamesIn(config)) {
      if (text::SameText(n, args[1])) name = n;
    }
    std::cout << "[" << name << "]\n";
    for (const std::string& line : pdx::AliasParamsIn(config, args[1], path)) {
      std::cout << line << "\n";
    }
    return 0;
  }
  if (what == "add") {
    need(3);
    const std::string& name = args[1];
    if (!pdx::IsAliasName(name)) throw UsageError(Fill(Tr("pdx", "bad alias name '%1'"), name));
    if (!pdx::Env::Default()->DirectoryExists(args[2])) {
      throw std::runtime_error(Say(Tr("pdx", "%1: no such directory"), pdx::FileText(args[2])));
    }
    for (const std::string& n : pdx::AliasNamesIn(config)) {
      if (text::SameText(n, name)) {
        throw std::runtime_error(Say(Tr("pdx",
                                        "alias %1: already defined in %2 (to change it, run "
                                        "\"pdx alias remove %1\" first)"),
                                     Text(name), pdx::FileText(path)));
      }
    }
    std::string dir = std::filesystem::absolute(args[2]).lexically_normal().string();
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    pdx::WriteAliasConfig(path, pdx::WithAlias(config, name, dir));
    return 0;
  }
  if (what == "remove") {
    need(2);
    pdx::WriteAliasConfig(path, pdx::WithoutAlias(config, args[1], path));
    return 0;
  }
  throw UsageError(Fill(Tr("pdx", "unknown alias command %1"), what));
}

int Run(std::vector<std::string> args) {
  if (args.empty()) throw UsageError(Fill(Tr("pdx", "no command given")));
  // Help anywhere, of the program or of a command, is the one usage text.
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      std::cout << Usage();
      return 0;
    }
  }
  if (args[0] == "-v" || args[0] == "--version") {
    std::cout << "pdx " PDX_VERSION "\n";
    return 0;
  }
  std::string cmd = args[0];
  args.erase(args.begin());
  if (cmd == "copy") {
    try {
      return Copy(args);
    } catch (const CopyUsageError& e) {
      throw UsageError(e.what());
    }
  }
  bool blobs = true;
  if (cmd == "dump" && !args.empty() && args[0] == "--no-blobs") {
    blobs = false;
    args.erase(args.begin());
  }
  bool keep_going = false;
  if (cmd == "load") {
    auto it = std::find(args.begin(), args.end(), "--keep-going");
    if (it != args.end()) {
      keep_going = true;
      args.erase(it);
    }
  }
  bool dry_run = false;
  if (cmd == "repair") {
    auto it = std::find(args.begin(), args.end(), "--dry-run");
    if (it != args.end()) {
      dry_run = true;
      args.erase(it);
    }
  }
  pdx::SqlParams params;
  bool as_table = false;
  if (cmd == "sql") {
    // --param and --format, wherever they stand among the arguments.
    for (size_t k = 0; k < args.size();) {
      if (args[k] == "--param" && k + 1 < args.size()) {
        const size_t eq = args[k + 1].find('=');
        if (eq == std::string::npos || eq == 0) {
          throw UsageError(Fill(Tr("pdx", "--param takes NAME=VALUE, not %1"), args[k + 1]));
        }
        params[args[k + 1].substr(0, eq)] = args[k + 1].substr(eq + 1);
      } else if (args[k] == "--format" && k + 1 < args.size() &&
                 (args[k + 1] == "csv" || args[k + 1] == "table")) {
        as_table = args[k + 1] == "table";
      } else {
        ++k;
        continue;
      }
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(k),
                 args.begin() + static_cast<std::ptrdiff_t>(k) + 2);
    }
  }
  // Options other than those above are mistakes, not directory names (sql
  // statements are exempt: they are one argument of any text).
  for (size_t k = 0; k < args.size() && !(cmd == "sql" && k == 1); ++k) {
    if (args[k].size() > 1 && args[k][0] == '-' && args[k][1] == '-') {
      throw UsageError(Fill(Tr("pdx", "unknown option %1"), args[k]));
    }
  }
  auto need = [&](size_t lo, size_t hi) {
    if (args.size() < lo || args.size() > hi)
      throw UsageError(Fill(Tr("pdx", "wrong number of arguments for %1"), cmd));
  };
  if (cmd == "info") {
    need(2, 2);
    return Info(ResolveDir(args[0]), args[1]);
  }
  if (cmd == "dump") {
    need(2, 2);
    return Dump(ResolveDir(args[0]), args[1], blobs);
  }
  if (cmd == "load") {
    need(2, 2);
    return Load(ResolveDir(args[0]), args[1], keep_going);
  }
  if (cmd == "check") {
    need(1, 2);
    return Check(ResolveDir(args[0]), std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (cmd == "repair") {
    need(2, 2);
    return Repair(ResolveDir(args[0]), args[1], dry_run);
  }
  if (cmd == "create") {
    need(3, 1000);
    return Create(ResolveDir(args[0]), args[1],
                  std::vector<std::string>(args.begin() + 2, args.end()));
  }
  if (cmd == "alias") return Alias(args);
  if (cmd == "sql") {
    need(2, 2);
    return Sql(ResolveDir(args[0]), args[1], params, as_table);
  }
  throw UsageError(Fill(Tr("pdx", "unknown command %1"), cmd));
}

}  // namespace
}  // namespace pdxtool

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  l10n::Load();
  try {
    return pdxtool::Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const pdxtool::UsageError& e) {
    std::cerr << "pdx: " << e.what() << "\n" << pdxtool::Usage();
    return 2;
  } catch (const pdx::CommittedNotWritten& e) {
    // Not a failure: the change is made, and the note says when its files
    // get it.
    std::cerr << "pdx: " << l10n::Message(text::Cp1251ToUtf8(e.what())) << "\n";
    return 0;
  } catch (const std::exception& e) {
    // Messages are the system's text, code page 1251 (file names in them
    // too, converted from the file system's UTF-8).
    std::cerr << "pdx: " << l10n::Message(text::Cp1251ToUtf8(e.what())) << "\n";
    return 1;
  }
}
