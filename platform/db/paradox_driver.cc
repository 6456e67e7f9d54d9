/*
 * Presents Paradox tables on disk through the general table and driver interfaces, leaving the
 * work to the engine in namespace pdx. The single driver object either opens a table and hands it
 * out as a wrapper owning the engine's table, or does one job on a table named by location and
 * name, such as adding an index. The caller's Env goes along with each engine call the driver
 * makes, and a wrapper keeps it too for its later index listing. Errors the engine throws pass
 * through uncaught.
 */
#include "platform/db/paradox_driver.h"

#include "platform/engine/alteration_record.h"
#include "platform/engine/check.h"
#include "platform/engine/filename.h"
#include "platform/engine/sql/sql_executor.h"

namespace db {
namespace {

// An open engine table, forwarded call for call.
class ParadoxTable final : public TableStorage {
 public:
  explicit ParadoxTable(std::unique_ptr<pdx::Table> table) : table_(std::move(table)) {}

  const std::vector<pdx::FieldDef>& fields() const override { return table_->fields(); }
  int FieldIndex(const std::string& name) const override { return table_->FieldIndex(name); }
  int key_fields() const override { return table_->key_fields(); }
  uint32_t record_count() const override { return table_->record_count(); }
  pdx::RecordId First() override { return table_->First(); }
  pdx::RecordId Next(pdx::RecordId id) override { return table_->Next(id); }
  pdx::RecordId SeekKey(const pdx::Record& key) override { return table_->SeekKey(key); }
  void ReadInto(pdx::RecordId id, pdx::Record* out) override { table_->ReadInto(id, out); }
  pdx::Value ReadField(pdx::RecordId id, int field) override {
    return table_->ReadField(id, field);
  }
  std::unique_ptr<pdx::IndexCursor> OpenIndex(const std::string& name) override {
    return table_->OpenIndex(name);
  }
  // Unlike its neighbours this asks a free engine function, which finds the table again by
  // directory and name, and so needs the Env that the other calls leave to table_.
  std::vector<pdx::IndexDef> ListIndexes() override {
    return pdx::ListIndexes(table_->dir(), table_->name(), env_);
  }
  void TrimCache() override { table_->TrimCache(); }
  pdx::RecordId Append(const pdx::Record& values) override { return table_->Append(values); }
  pdx::RecordId Update(pdx::RecordId id, const pdx::Record& values) override {
    return table_->Update(id, values);
  }
  pdx::RecordId Delete(pdx::RecordId id) override { return table_->Delete(id); }
  void Flush() override { table_->Flush(); }
  void SetJournaling(bool on) override { table_->SetJournaling(on); }
  void Close() override { table_->Close(); }

  // To be called before ListIndexes, or the listing would look through the default Env instead of
  // the one the table was opened with.
  void SetEnv(pdx::Env* env) { env_ = env; }

 private:
  std::unique_ptr<pdx::Table> table_;
  // Not owned: it must stay alive as long as ListIndexes may be called.
  pdx::Env* env_ = pdx::Env::Default();
};

// Adds no fields of its own, so nothing is kept here from one call to the next.
class Paradox final : public Driver {
 public:
  std::string FileName(const std::string& table_name) const override {
    return pdx::TableFileName(table_name);
  }
  std::unique_ptr<TableStorage> Open(const std::string& location, const std::string& table,
                                     bool writable, pdx::Env* env) override {
    auto t = std::make_unique<ParadoxTable>(pdx::Table::Open(location, table, writable, env));
    t->SetEnv(env);
    return t;
  }
  std::vector<pdx::FieldDef> ReadFields(const std::string& location, const std::string& table,
                                        pdx::Env* env) override {
    auto t = pdx::Table::Open(location, table, false, env);
    // A copy, since fields() gives a reference and t is destroyed on return.
    std::vector<pdx::FieldDef> fields = t->fields();
    t->Close();
    return fields;
  }
  std::vector<pdx::IndexDef> ListIndexes(const std::string& location, const std::string& table,
                                         pdx::Env* env) override {
    // Without pdx:: the name would find this method and call it without end.
    return pdx::ListIndexes(location, table, env);
  }
  void AddIndex(const std::string& location, const std::string& table, const pdx::IndexDef& def,
                pdx::Env* env) override {
    pdx::AddIndex(location, table, def, env);
  }
  void DeleteIndex(const std::string& location, const std::string& table, const std::string& name,
                   pdx::Env* env) override {
    pdx::DeleteIndex(location, table, name, env);
  }
  void Verify(const std::string& location, const std::string& table, pdx::Env* env) override {
    pdx::VerifyTable(location, table, env);
  }
  void RefuseUnderAlteration(const std::string& location, const std::string& table,
                             pdx::Env* env) override {
    // The engine takes env first here, not last as in the other calls.
    pdx::RefuseUnderAlteration(env, location, table);
  }
  void ExecuteSql(const std::string& location, const std::string& statement,
                  pdx::Env* env) override {
    pdx::ExecuteSql(location, statement, env);
  }
};

}  // namespace

Driver& ParadoxDriver() {
  // Built at the first call and shared by every caller; none of them owns it.
  static Paradox driver;
  return driver;
}

}  // namespace db
