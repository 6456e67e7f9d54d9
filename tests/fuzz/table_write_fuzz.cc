// Fuzzes the table writer: the input is a table's files (see fuzz_input.h),
// opened for writing and changed as a user would change it: a record
// appended, records updated and deleted, the changes flushed and the table
// closed; then the table is opened again and checked.  Every step must end
// in success or an EngineError, never a crash or a hang.

#include <cstdint>

#include "platform/engine/check.h"
#include "platform/engine/error.h"
#include "platform/engine/table.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/mem_env.h"

namespace {

// A value of the field's type, different for each `n`.
pdx::Value Sample(const pdx::FieldDef& f, int n) {
  using pdx::FieldType;
  switch (f.type) {
    case FieldType::kAlpha: return pdx::Value::Str(std::string(1 + n % 3, 'a' + n % 26));
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kDate:
    case FieldType::kTime:
    case FieldType::kLogical: return pdx::Value::Int(n % 2);
    case FieldType::kNumber:
    case FieldType::kMoney:
    case FieldType::kTimestamp: return pdx::Value::Double(n);
    case FieldType::kMemo:
    case FieldType::kFmtMemo:
    case FieldType::kBinary:
    case FieldType::kGraphic:
    case FieldType::kOle:
      // Past any leader, so that it goes to the .MB.
      return pdx::Value::Str(std::string(300 + n * 700, 'm'));
    default: return pdx::Value::Null();  // AutoInc counts; BCD and Bytes left NULL
  }
}

pdx::Record SampleRecord(const pdx::Table& t, int n) {
  pdx::Record rec;
  for (const pdx::FieldDef& f : t.fields()) rec.push_back(Sample(f, n));
  return rec;
}

void Change(pdx::Table& t) {
  t.Append(SampleRecord(t, 1));
  int n = 0;
  for (pdx::RecordId id = t.First(); id.valid() && n < 64; ++n) {
    if (n % 3 == 0) {
      id = t.Delete(id);
    } else {
      id = t.Update(id, SampleRecord(t, n));
      id = t.Next(id);
    }
  }
  t.Flush();
  t.Append(SampleRecord(t, 2));
  t.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pdxfuzz::MemEnv env;
  pdxfuzz::PlaceTable(data, size, &env);
  try {
    auto t = pdx::Table::Open("mem", "T.DB", true, &env);
    Change(*t);
  } catch (const pdx::EngineError&) {
  }
  pdx::CheckTable("mem", "T.DB", &env);
  return 0;
}
