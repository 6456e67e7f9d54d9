// The structure check's turns on a database server: each table's turn
// (created, or altered with its values carried over, then its key and
// named indexes declared again) is one transaction of the driver's.
#include <memory>

#include "platform/db/column_probe.h"
#include "platform/db/database_error.h"
#include "platform/engine/error.h"
#include "platform/text/strings.h"
#include "structure/structure_check.h"

namespace structure {
namespace {

std::vector<std::string> SplitFields(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string name = text::Trim(list.substr(start, end - start));
    if (!name.empty()) out.push_back(name);
    start = end + 1;
  }
  return out;
}

// The field a described field becomes: its type as the local SQL reads the
// description's words, so that both drivers make the same field of it.
pdx::FieldDef DescribedField(const FieldDescription& F) {
  pdx::FieldDef f = db::TColumnProbe(StructureCheck::ColumnType(F)).Field();
  f.name = F.FieldName;
  return f;
}

}  // namespace

db::TableTurn StructureCheck::ServerTurn(int i) const {
  db::TableTurn turn;
  turn.table = TableName(i);
  const std::string state = StateOf(i);
  turn.create = state == "New";
  for (const FieldDescription& F : model_.TableFields[i]) {
    turn.fields.push_back(DescribedField(F));
    if (turn.create || state == "False" || !F.Changed) continue;
    (F.Absent ? turn.added : turn.redefined).push_back(F.FieldName);
  }
  turn.key = SplitFields(KeyFields(i));
  if (const text::TStringList* indexes = model_.TableIndexes[i].get()) {
    for (int k = 0; k < indexes->Count(); ++k) {
      pdx::IndexDef d;
      d.name = text::Trim(indexes->Names(k));
      d.fields = SplitFields(text::Trim(indexes->Values(indexes->Names(k))));
      d.case_insensitive = true;
      turn.indexes.push_back(d);
    }
  }
  return turn;
}

std::string StructureCheck::FindOnServer(const std::string& T) const {
  try {
    return turns_->Find(location_, T).value_or("");
  } catch (const pdx::EngineError& e) {
    throw db::EDatabaseError(e.what());
  }
}

std::vector<std::string> StructureCheck::ServerStatements(int i) const {
  try {
    return turns_->Statements(location_, ServerTurn(i));
  } catch (const pdx::EngineError& e) {
    throw db::EDatabaseError(e.what());
  }
}

void StructureCheck::RunServerTurn(int i) {
  const db::TableTurn turn = ServerTurn(i);
  try {
    // A request to end (a signal) stops the turn at its next step: the
    // server rolls it back.
    turns_->Run(location_, turn, [this](const std::string& what, long done, long total) {
      view_.ShowTurnStep(what, done, total);
      view_.ProcessMessages();
    });
  } catch (const pdx::EngineError& e) {
    throw db::EDatabaseError(e.what());
  }
}

}  // namespace structure
