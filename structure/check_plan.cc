/*
 * Builds, for each described table, a record of what a check would do to it, then renders the
 * finished records as text or JSON. MakePlan takes states, statements, keys and indexes from the
 * StructureCheck and lists the changed fields; for a table that is not new, ReadStoredTable then
 * opens the stored table and completes the same record with stored types, value counts and key and
 * index differences. PlanText and PlanJson read the finished plan and convert its code page 1251
 * strings to UTF-8 as they write them.
 */
#include "structure/check_plan.h"

#include <cstdio>
#include <memory>

#include "platform/db/index_defs.h"
#include "platform/db/table.h"
#include "platform/text/cp1251.h"
#include "platform/text/strings.h"
#include "structure/field_type_words.h"

namespace structure {
namespace {

const char kFalse[] = "False";
const char kNew[] = "New";

// The size is read for String alone: "String" with "30" gives 30, while "Integer" with "4" keeps
// 0. Size text that is not a number also leaves 0.
PlannedType DescribedType(const FieldDescription& F) {
  PlannedType t{F.FieldTypeText, 0};
  int32_t size = 0;
  if (F.FieldTypeText == "String" && text::TryStrToInt(F.FieldSizeText, &size)) t.size = size;
  return t;
}

// The stored field's type in the words the comparison matches the
// description with; a type it does not compare keeps the layer's name.
PlannedType StoredType(const db::TFieldDef& D) {
  const char* word = DescriptionTypeWord(D.DataType());
  // A null word means the type has no counterpart in the description, so the layer's own name and
  // size are shown instead.
  if (word == nullptr) return {db::FieldTypeName(D.DataType()), D.Size()};
  return {word, D.DataType() == db::ftString ? D.Size() : 0};
}

// An empty list gives no fields rather than one empty name. Otherwise each part is trimmed and
// kept even when empty: "A; B" gives "A" and "B", while "A;" gives "A" and "".
std::vector<std::string> SplitFields(const std::string& list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t end = list.find(';', start);
    out.push_back(text::Trim(list.substr(start, end == std::string::npos ? end : end - start)));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

std::vector<std::string> StatementLines(const std::string& statement) {
  text::TStringList lines;
  lines.SetText(statement);
  std::vector<std::string> out;
  for (int k = 0; k < lines.Count(); ++k) out.push_back(lines.Strings(k));
  return out;
}

// What the table holds now: its fields, key and indexes, and, for every
// changed field, what its change does to each stored value.
void ReadStoredTable(const std::string& AliasName, const std::string& SessionName, int i,
                     StructureCheck& check, PlannedTable& plan) {
  db::TTable table;
  table.SetDatabaseName(AliasName);
  table.SetSessionName(SessionName);
  table.SetTableType(db::ttParadox);
  table.SetTableName(check.TableName(i));
  table.SetReadOnly(true);
  table.Open();

  for (PlannedField& P : plan.fields) {
    // An absent field has no stored definition to look up, so its stored type keeps the defaults.
    if (!P.absent) P.stored = StoredType(table.FieldDefs().Find(P.field));
  }
  // The scan reports changed fields that the table already has, and its results are matched to the
  // plan by name. Exact comparison is enough, as MakePlan copied the names from this same
  // TableFields entry.
  for (CarriedField& c : ScanCarryOver(table, check.model().TableFields[i], CarryScan::kCount)) {
    for (PlannedField& P : plan.fields) {
      if (P.field != c.field || P.absent) continue;
      P.cut = c.cut;
      P.unconvertible = c.unconvertible;
      P.emptied = c.emptied;
      // The scan's result lives until the loop ends and is not read again, so its list of values
      // can be moved out.
      P.first_unconvertible = std::move(c.first_unconvertible);
    }
  }

  // The check declares again what the table does not have as described
  // once altered: the ALTER drops a changed field (to add it again) and
  // with it the key and the indexes over it.
  table.IndexDefs().Update();
  const db::TIndexDefs& defs = table.IndexDefs();
  // True when one of the given fields would be dropped and added again. Absent fields are passed
  // over because adding a field drops nothing. Names are compared without regard to case, since
  // these lists and the field block may spell a name differently.
  auto dropped = [&](const std::vector<std::string>& fields) {
    for (const FieldDescription& F : check.model().TableFields[i]) {
      if (!F.Changed || F.Absent) continue;
      for (const std::string& f : fields) {
        if (text::SameText(f, F.FieldName)) return true;
      }
    }
    return false;
  };
  // Stays empty when the table has no primary index, and dropped() is then false for it.
  std::vector<std::string> stored_key;
  for (int k = 0; k < defs.Count(); ++k) {
    if (defs[k].Options().Contains(db::ixPrimary)) stored_key = SplitFields(defs[k].Fields());
  }
  const std::string key = check.KeyFields(i);
  // Without a described key nothing is declared, so this is false even if the table has a key now.
  // The drop test looks at the stored key, not the described one, because it is the stored key
  // that goes when one of its fields is dropped.
  plan.key_changes = !key.empty() && (!KeyAsDeclared(defs, key) || dropped(stored_key));
  for (PlannedIndex& index : plan.indexes) {
    std::string fields;
    // IndexAsDeclared takes the fields as one string, so the split list is joined again: "A" and
    // "B" become "A;B".
    for (const std::string& f : index.fields) fields += (fields.empty() ? "" : ";") + f;
    // An index that matches its description still counts as changing when the ALTER drops a field
    // under it, since it must then be declared again.
    index.changes = !IndexAsDeclared(defs, index.name, fields) || dropped(index.fields);
  }
  table.Close();
}

// JSON texts: UTF-8 with the characters JSON requires escaped.
std::string Json(const std::string& cp1251) {
  std::string out = "\"";
  // The bytes are taken as unsigned so that UTF-8 bytes from 0x80 up fail the c < 0x20 test and
  // pass through whole; as negative chars they would be escaped like control codes.
  for (unsigned char c : text::Cp1251ToUtf8(cp1251)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Json(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t k = 0; k < list.size(); ++k) out += (k ? ", " : "") + Json(list[k]);
  return out + "]";
}

std::string Json(const PlannedType& t) {
  return "{\"type\": " + Json(t.type) + ", \"size\": " + std::to_string(t.size) + "}";
}

const char* Bool(bool b) {
  return b ? "true" : "false";
}

std::string Utf8(const std::string& cp1251) {
  return text::Cp1251ToUtf8(cp1251);
}

// Only String shows a width, as in "String(30)"; a word such as "Blob(0,0)" already carries its
// own numbers.
std::string TypeText(const PlannedType& t) {
  return Utf8(t.type) + (t.type == "String" ? "(" + std::to_string(t.size) + ")" : "");
}

std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  for (size_t k = 0; k < list.size(); ++k) out += (k ? ";" : "") + Utf8(list[k]);
  return out;
}

// Where the check would stop: each field of the table with values it cannot
// take, how many, and the first few with their records.
std::string StopText(const PlannedTable& t) {
  std::string out;
  for (const PlannedField& f : t.fields) {
    if (f.unconvertible == 0) continue;
    out += "  the check would stop at this table: field " + Utf8(f.field) + ", " +
           std::to_string(f.unconvertible) + (f.unconvertible == 1 ? " value" : " values") +
           " cannot be carried over to " + TypeText(f.described) + "\n";
    for (const UnconvertibleValue& v : f.first_unconvertible) {
      out += "    " + Utf8(v.record) + ": " + Utf8(QuotedValue(v.value)) + "\n";
    }
    // The dots show that more values exist than are listed: with 5 unconvertible and 3 kept, three
    // lines and the dots appear.
    if (f.unconvertible > static_cast<long>(f.first_unconvertible.size())) out += "    ...\n";
  }
  return out;
}

}  // namespace

// A table whose state is "False" can still need work, because its key or an index may differ while
// its fields match.
bool CheckPlan::HasChanges() const {
  for (const PlannedTable& t : tables) {
    if (t.state != kFalse || t.key_changes) return true;
    for (const PlannedIndex& i : t.indexes) {
      if (i.changes) return true;
    }
  }
  return false;
}

// The pointer refers into `tables`, so it holds only while the plan lives and that vector is not
// changed.
const PlannedTable* CheckPlan::StopsAt() const {
  for (const PlannedTable& t : tables) {
    for (const PlannedField& f : t.fields) {
      if (f.unconvertible > 0) return &t;
    }
  }
  return nullptr;
}

CheckPlan MakePlan(StructureCheck& check, db::TSession& session, const std::string& AliasName) {
  CheckPlan plan;
  StructureModel& model = check.model();
  for (int i = 0; i < model.TableStates.Count(); ++i) {
    PlannedTable t;
    t.table = check.TableName(i);
    t.caption = model.TableCaptions.Strings(i);
    t.state = check.StateOf(i);
    text::TStringList sql;
    if (t.state == kNew && !check.OnServer()) {
      check.BuildCreateStatement(i, sql);
      t.statements.push_back(sql.Text());
    } else if (t.state != kFalse && t.state != kNew) {
      for (const FieldDescription& F : model.TableFields[i]) {
        // Unchanged fields are left out, so the plan's field list holds just those to be added or
        // re-defined. A "New" table gets no field list here.
        if (!F.Changed) continue;
        PlannedField P;
        P.field = F.FieldName;
        P.absent = F.Absent;
        P.described = DescribedType(F);
        t.fields.push_back(P);
      }
      if (!check.OnServer()) {
        check.BuildAlterStatement(i, sql);
        t.statements.push_back(sql.Text());
        t.copies = check.BackupCopies(i);
      }
    }
    // On a server the turn is one transaction, its every statement shown.
    if (check.OnServer()) t.statements = check.ServerStatements(i);
    t.key = SplitFields(check.KeyFields(i));
    // The pointer is null when the description gives the table no index block.
    if (const text::TStringList* indexes = model.TableIndexes[i].get()) {
      for (int k = 0; k < indexes->Count(); ++k) {
        const std::string name = text::Trim(indexes->Names(k));
        // Each index starts as changing. That stands for a new table, while ReadStoredTable
        // replaces it for a stored one.
        t.indexes.push_back(
            {name, SplitFields(text::Trim(indexes->Values(indexes->Names(k)))), true});
      }
    }
    // A new table has nothing stored to open, so a described key always counts as a change. For
    // the others this call comes last, because ReadStoredTable fills in the fields, key and
    // indexes collected above.
    if (t.state == kNew) {
      t.key_changes = !t.key.empty();
    } else {
      ReadStoredTable(AliasName, session.SessionName(), i, check, t);
    }
    plan.tables.push_back(std::move(t));
  }
  return plan;
}

std::string PlanText(const CheckPlan& plan) {
  std::string out;
  int changing = 0;
  for (const PlannedTable& t : plan.tables) {
    out += Utf8(t.table) + " (" + Utf8(t.caption) + "): ";
    if (t.state == kNew) {
      out += "New, to be created\n";
    } else if (t.state == kFalse) {
      out += "False, fields as described\n";
    } else {
      out += "True, to be altered\n";
    }
    for (const PlannedField& f : t.fields) {
      out += "  field " + Utf8(f.field) + ": ";
      if (f.absent) {
        out += "absent, to be added as " + TypeText(f.described) + "\n";
      } else {
        out += "changed, " + TypeText(f.stored) + " -> " + TypeText(f.described) + "; values cut " +
               std::to_string(f.cut) + ", unconvertible " + std::to_string(f.unconvertible) +
               ", emptied " + std::to_string(f.emptied) + "\n";
      }
    }
    // Compared by address, so the details appear under the first stopping table alone; later ones
    // show just their counts.
    if (&t == plan.StopsAt()) out += StopText(t);
    for (const std::string& s : t.statements) {
      out += "  statement:\n";
      for (const std::string& line : StatementLines(s)) out += "    " + Utf8(line) + "\n";
    }
    for (const auto& [entry, copy] : t.copies) {
      out += "  copy " + Utf8(entry) + " -> " + Utf8(copy) + "\n";
    }
    if (!t.key.empty()) {
      out += "  key " + Joined(t.key) + (t.key_changes ? " (changes)" : " (as now)") + "\n";
    }
    for (const PlannedIndex& i : t.indexes) {
      out += "  index " + Utf8(i.name) + " " + Joined(i.fields) +
             (i.changes ? " (changes)" : " (as now)") + "\n";
    }
    // The same conditions as in HasChanges, applied to one table, so the closing count is zero
    // exactly when HasChanges is false.
    bool changes = t.state != kFalse || t.key_changes;
    for (const PlannedIndex& i : t.indexes) changes = changes || i.changes;
    changing += changes;
  }
  if (changing == 0) {
    out += "Nothing to change.\n";
  } else {
    out += std::to_string(changing) + " of " + std::to_string(plan.tables.size()) +
           " tables to change.\n";
  }
  if (const PlannedTable* stop = plan.StopsAt()) {
    out += "The check would stop at " + Utf8(stop->table) +
           " before it changes anything: values there cannot be carried over.\n";
  }
  return out;
}

// The document is put together by hand, with each separator written before every element but the
// first. Unlike PlanText, it lists the kept unconvertible values of every table, not just of the
// one in "stops_at".
std::string PlanJson(const CheckPlan& plan) {
  const PlannedTable* stop = plan.StopsAt();
  std::string out = "{\n  \"changes\": " + std::string(Bool(plan.HasChanges())) +
                    ",\n  \"stops_at\": " + (stop ? Json(stop->table) : std::string("null")) +
                    ",\n  \"tables\": [";
  for (size_t n = 0; n < plan.tables.size(); ++n) {
    const PlannedTable& t = plan.tables[n];
    out += n ? ",\n" : "\n";
    out += "    {\n      \"table\": " + Json(t.table) + ",\n      \"caption\": " + Json(t.caption) +
           ",\n      \"state\": " + Json(t.state) + ",\n      \"fields\": [";
    for (size_t k = 0; k < t.fields.size(); ++k) {
      const PlannedField& f = t.fields[k];
      out += k ? ",\n" : "\n";
      out += "        {\"field\": " + Json(f.field) + ", \"change\": \"" +
             (f.absent ? "absent" : "changed") +
             "\", \"stored\": " + (f.absent ? std::string("null") : Json(f.stored)) +
             ", \"described\": " + Json(f.described) + ", \"cut\": " + std::to_string(f.cut) +
             ", \"unconvertible\": " + std::to_string(f.unconvertible) +
             ", \"emptied\": " + std::to_string(f.emptied) + ", \"unconvertible_values\": [";
      for (size_t v = 0; v < f.first_unconvertible.size(); ++v) {
        // The separator is wrapped in std::string because two character pointers cannot be joined
        // with +.
        out += std::string(v ? ", " : "") +
               "{\"record\": " + Json(f.first_unconvertible[v].record) +
               ", \"value\": " + Json(f.first_unconvertible[v].value) + "}";
      }
      out += "]}";
    }
    // An empty list closes on the same line as "[]"; otherwise the bracket goes on a line of its
    // own.
    out += t.fields.empty() ? "]" : "\n      ]";
    out += ",\n      \"statements\": " + Json(t.statements) + ",\n      \"copies\": [";
    for (size_t k = 0; k < t.copies.size(); ++k) {
      out += std::string(k ? ", " : "") + "{\"file\": " + Json(t.copies[k].first) +
             ", \"copy\": " + Json(t.copies[k].second) + "}";
    }
    out += "],\n      \"key\": {\"fields\": " + Json(t.key) +
           ", \"changes\": " + Bool(t.key_changes) + "},\n      \"indexes\": [";
    for (size_t k = 0; k < t.indexes.size(); ++k) {
      const PlannedIndex& i = t.indexes[k];
      out += std::string(k ? ", " : "") + "{\"name\": " + Json(i.name) +
             ", \"fields\": " + Json(i.fields) + ", \"changes\": " + Bool(i.changes) + "}";
    }
    out += "]\n    }";
  }
  out += plan.tables.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace structure
