/*
 * Tries the stored values of a table against its changed field descriptions and counts those that
 * would be cut, emptied or not converted. ScanCarryOver first builds a probe for each field worth
 * testing, then walks the table once, passing each record through the probes. A first-stop scan
 * returns at the first value that cannot be converted; the other kind returns a result for each
 * probe, with sample values labelled by primary key.
 */
#include "structure/carry_over.h"

#include <memory>

#include "platform/db/column_probe.h"
#include "platform/db/database_error.h"
#include "platform/db/index_defs.h"
#include "platform/text/strings.h"
#include "structure/structure_check.h"

namespace structure {
namespace {

constexpr size_t kValueShown = 60;  // characters of a quoted value

// The fields of the table's primary key, in key order.
std::vector<db::TField*> KeyFieldsOf(db::TTable& table) {
  std::vector<db::TField*> out;
  table.IndexDefs().Update();
  const db::TIndexDefs& defs = table.IndexDefs();
  for (int k = 0; k < defs.Count(); ++k) {
    if (!defs[k].Options().Contains(db::ixPrimary)) continue;
    const std::string& list = defs[k].Fields();
    size_t start = 0;
    // For "A;B" the names start at 0 and 2, then start becomes 4, past the size of 3, and the loop
    // ends. A trailing ";" yields an empty name, which is skipped.
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      const std::string name = text::Trim(list.substr(start, end - start));
      if (!name.empty()) out.push_back(table.FieldByName(name));
      start = end + 1;
    }
  }
  return out;
}

// Gives "record A=5, B=2" for a key of two fields, or the record's place in the scan, counted from
// 1, when there is no primary key.
std::string RecordText(const std::vector<db::TField*>& key, long number) {
  if (key.empty()) return "record " + std::to_string(number);
  std::string out = "record ";
  for (size_t k = 0; k < key.size(); ++k) {
    out += (k ? ", " : "") + key[k]->FieldName() + "=" + key[k]->AsString();
  }
  return out;
}

// The description points into the caller's list, so a Probe must not outlive the scan.
struct Probe {
  const FieldDescription* described;
  db::TField* stored;
  std::unique_ptr<db::TColumnProbe> probe;
  CarriedField result;
};

// Whether a value of the stored field may fail to go into the described
// one: a text re-defined as a text of another width only cuts.
bool MayFail(const FieldDescription& F, const db::TField& stored) {
  return !(F.FieldTypeText == "String" && stored.DataType() == db::ftString);
}

}  // namespace

std::string QuotedValue(const std::string& value) {
  if (value.size() <= kValueShown) return "\"" + value + "\"";
  return "\"" + value.substr(0, kValueShown) + "...\" (" + std::to_string(value.size()) +
         " characters)";
}

std::vector<CarriedField> ScanCarryOver(db::TTable& table,
                                        const std::vector<FieldDescription>& fields,
                                        CarryScan scan) {
  std::vector<Probe> probes;
  for (const FieldDescription& F : fields) {
    if (!F.Changed || F.Absent) continue;
    db::TField* stored = table.FieldByName(F.FieldName);
    if (scan == CarryScan::kFirstStop && !MayFail(F, *stored)) continue;
    std::unique_ptr<db::TColumnProbe> probe;
    try {
      probe = std::make_unique<db::TColumnProbe>(StructureCheck::ColumnType(F));
    } catch (const db::EDatabaseError&) {
      // A type the local SQL does not know: the statement itself is refused
      // before any value is carried.
      if (scan == CarryScan::kFirstStop) continue;
      throw;
    }
    CarriedField result;
    result.field = F.FieldName;
    probes.push_back({&F, stored, std::move(probe), std::move(result)});
  }
  std::vector<CarriedField> out;
  // With nothing to probe, neither the key nor any record is read.
  if (probes.empty()) return out;
  const std::vector<db::TField*> key = KeyFieldsOf(table);
  long number = 0;
  // This moves the table's own cursor and does not put it back.
  for (table.First(); !table.Eof(); table.Next()) {
    ++number;
    for (Probe& p : probes) {
      switch (p.probe->CarryOver(p.stored->Value())) {
        case db::coKept: break;
        case db::coCut: ++p.result.cut; break;
        case db::coEmptied: ++p.result.emptied; break;
        case db::coUnconvertible:
          ++p.result.unconvertible;
          // The count goes on past this limit; only the samples stop, which bounds the result for
          // a table of any size.
          if (p.result.first_unconvertible.size() < kUnconvertibleShown) {
            p.result.first_unconvertible.push_back({RecordText(key, number), p.stored->AsString()});
          }
          // The counts returned cover the records up to this one, for this field alone.
          if (scan == CarryScan::kFirstStop) return {p.result};
          break;
      }
    }
  }
  // Here an empty list means that no probed value was unconvertible; cut or emptied values are not
  // reported.
  if (scan == CarryScan::kFirstStop) return out;
  for (Probe& p : probes) out.push_back(std::move(p.result));
  return out;
}

}  // namespace structure
