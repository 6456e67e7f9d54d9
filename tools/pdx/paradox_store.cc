// A directory of Paradox tables as a store of `pdx copy`.  A table is
// written aside, in a directory of its own inside DIR, with its records,
// key and indexes, synced, and only then moved into DIR: its .DB, which
// makes it a table, last.
#include <unistd.h>

#include <stdexcept>

#include "platform/engine/env.h"
#include "platform/engine/error.h"
#include "platform/engine/filename.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "platform/text/strings.h"
#include "tools/pdx/codepage.h"
#include "tools/pdx/copy_store.h"

namespace pdxtool {
namespace {

bool IsText(pdx::FieldType t) {
  return t == pdx::FieldType::kAlpha || t == pdx::FieldType::kMemo || t == pdx::FieldType::kFmtMemo;
}

// Records appended between flushes of the table being built.
constexpr uint64_t kFlushEvery = 50000;

class ParadoxStore : public Store {
 public:
  explicit ParadoxStore(std::string dir) : dir_(std::move(dir)) {
    if (!env_->DirectoryExists(dir_)) {
      pdx::FailFile(pdx::ErrorKind::kNotFound, dir_, "no such directory");
    }
  }

  // File names, and so table names, are UTF-8 as the file system keeps them.
  std::string Label() const override { return "directory " + dir_; }

  std::vector<std::string> Tables() override {
    std::vector<std::string> out;
    for (const std::string& file : pdx::ListTables(env_, dir_)) out.push_back(pdx::BaseOf(file));
    return out;
  }

  bool Has(const std::string& table) override { return !FileOf(table).empty(); }

  TableShape Shape(const std::string& table) override {
    auto t = pdx::Table::Open(dir_, FileOf(table), false, env_);
    CodePage cp(t->code_page(), t->sort_order_id());
    TableShape s;
    s.name = table;
    s.fields = t->fields();
    for (pdx::FieldDef& f : s.fields) f.name = cp.ToUtf8(f.name);
    s.key_fields = t->key_fields();
    s.records = t->record_count();
    for (pdx::IndexDef d : pdx::ListIndexes(dir_, t->name(), env_)) {
      if (d.primary) continue;
      d.name = cp.ToUtf8(d.name);
      for (std::string& f : d.fields) f = cp.ToUtf8(f);
      s.indexes.push_back(d);
    }
    return s;
  }

  void Read(const TableShape& shape, const RowSink& sink) override {
    auto t = pdx::Table::Open(dir_, FileOf(shape.name), false, env_);
    CodePage cp(t->code_page(), t->sort_order_id());
    const auto& fields = t->fields();
    pdx::Record r;
    for (pdx::RecordId id = t->First(); id.valid(); id = t->Next(id)) {
      t->ReadInto(id, &r);
      for (size_t k = 0; k < fields.size(); ++k) {
        if (IsText(fields[k].type) && !r[k].null) r[k].s = cp.ToUtf8(r[k].s);
      }
      sink(r);
    }
  }

  void Write(const TableShape& shape, const RowSource& rows) override {
    const std::string& base = shape.name;
    const std::string why = pdx::WhyInvalidTableName(base, true);
    if (!why.empty()) {
      throw std::runtime_error(
          text::NameToCp1251(Label() + ": table name " + shape.name + ": " + why));
    }
    const std::string aside = dir_ + "/.pdx-copy-" + std::to_string(getpid());
    RemoveAll(aside);
    env_->CreateDir(aside);
    try {
      Build(aside, base, shape, rows);
      PutInPlace(aside, base);
    } catch (...) {
      RemoveAll(aside);
      throw;
    }
    RemoveAll(aside);
  }

  bool ReplacesAtomically() const override { return false; }

 private:
  std::string FileOf(const std::string& table) {
    for (const std::string& file : pdx::ListTables(env_, dir_)) {
      if (pdx::SameFileName(pdx::BaseOf(file), table)) return file;
    }
    return "";
  }

  // `utf8` in code page 1251, or an error naming the table and `what`.
  static std::string Cp1251(const std::string& table, const std::string& utf8,
                            const std::string& what) {
    std::string out;
    if (!text::TryUtf8ToCp1251(utf8, &out)) {
      throw std::runtime_error(text::NameToCp1251(table + ": " + what + " " + utf8) +
                               " holds characters that code page 1251 does not have");
    }
    return out;
  }

  void Build(const std::string& aside, const std::string& base, const TableShape& shape,
             const RowSource& rows) {
    std::vector<pdx::FieldDef> fields = shape.fields;
    for (pdx::FieldDef& f : fields) f.name = Cp1251(shape.name, f.name, "the field name");
    const std::string file = pdx::NewTableFileName(base);
    pdx::Table::Create(aside, file, fields, shape.key_fields, env_, shape.records);
    auto t = pdx::Table::Open(aside, file, true, env_);
    uint64_t n = 0;
    rows([&](const pdx::Record& in) {
      ++n;
      pdx::Record r = in;
      for (size_t k = 0; k < fields.size(); ++k) {
        if (!IsText(fields[k].type) || r[k].null) continue;
        if (!text::TryUtf8ToCp1251(in[k].s, &r[k].s)) {
          FailAtRecord(shape.name, n,
                       "field " + shape.fields[k].name +
                           ": the text holds characters that code page 1251 does not have");
        }
      }
      try {
        t->Append(r);
      } catch (const std::exception& e) {
        FailAtRecord(shape.name, n, text::Cp1251ToUtf8(e.what()));
      }
      if (n % kFlushEvery == 0) t->Flush();
    });
    t->Close();
    t.reset();  // indexes are added to a table no one has open
    for (pdx::IndexDef d : shape.indexes) {
      d.name = Cp1251(shape.name, d.name, "the index name");
      for (std::string& f : d.fields) f = Cp1251(shape.name, f, "the field name");
      pdx::AddIndex(aside, file, d, env_);
    }
  }

  // The table's files move from `aside` into the directory, where no table
  // of that name is (the copy refuses to overwrite one).  The .DB goes
  // last: until it is there, the directory has no such table.
  void PutInPlace(const std::string& aside, const std::string& base) {
    std::vector<std::string> files = pdx::ListFamily(env_, aside, base);
    std::string db;
    for (const std::string& f : files) {
      env_->Open(aside + "/" + f, pdx::OpenMode::kReadWrite)->Sync();
      if (text::SameText(pdx::ExtensionOf(f), "DB")) {
        db = f;
        continue;
      }
      env_->Rename(aside + "/" + f, dir_ + "/" + f);
    }
    env_->SyncDir(dir_);
    env_->Rename(aside + "/" + db, dir_ + "/" + db);
    env_->SyncDir(dir_);
  }

  void RemoveAll(const std::string& dir) {
    if (!env_->DirectoryExists(dir)) return;
    for (const std::string& f : env_->ListDir(dir)) {
      if (f == "." || f == "..") continue;
      if (env_->DirectoryExists(dir + "/" + f)) {
        RemoveAll(dir + "/" + f);
      } else {
        env_->Remove(dir + "/" + f);
      }
    }
    rmdir(dir.c_str());
  }

  std::string dir_;
  pdx::Env* env_ = pdx::Env::Default();
};

}  // namespace

std::unique_ptr<Store> OpenParadoxStore(const std::string& dir) {
  return std::make_unique<ParadoxStore>(dir);
}

}  // namespace pdxtool
