/*
 * Gives engine tests their data and their checks. The checks return gtest assertion results whose
 * text says what differed; TableHolds joins several of them, from the header's count through the
 * records to CheckTable. The data side builds field lists and records from a number alone, so a
 * test can work out the expected record again instead of storing it. Records match their field
 * lists by position, so the two must be changed together.
 */
#include "tests/support/engine_util.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/engine/check.h"
#include "platform/text/cp1251.h"

namespace pdx {

void PrintTo(const Value& v, std::ostream* os) {
  if (v.null) {
    *os << "NULL";
    return;
  }
  *os << "{i=" << v.i << " d=" << v.d << " s=" << ::testing::PrintToString(v.s) << "}";
}

const char* KindName(ErrorKind k) {
  switch (k) {
    case ErrorKind::kIo: return "kIo";
    case ErrorKind::kCorrupt: return "kCorrupt";
    case ErrorKind::kUnsupported: return "kUnsupported";
    case ErrorKind::kNotFound: return "kNotFound";
    case ErrorKind::kInvalid: return "kInvalid";
    case ErrorKind::kKeyViolation: return "kKeyViolation";
    case ErrorKind::kBusy: return "kBusy";
  }
  // Reached only by a value outside the cases above; without a default case, a compiler can warn
  // of an enumerator that is not handled.
  return "?";
}

namespace test {

std::vector<Record> ReadAll(Table& t) {
  std::vector<Record> out;
  for (RecordId id = t.First(); id.valid(); id = t.Next(id)) out.push_back(t.Read(id));
  return out;
}

std::vector<Record> ReadAll(const std::string& dir, const std::string& name) {
  std::unique_ptr<Table> t = Table::Open(dir, name, false);
  return ReadAll(*t);
}

namespace {

::testing::AssertionResult Raises(const std::function<void()>& f, ErrorKind kind,
                                  const std::function<bool(const std::string&)>& matches,
                                  const std::string& wanted) {
  // The EngineError handler comes first, so the general one sees only other exceptions. Kind is
  // checked before message, so a wrong kind is reported whatever the text says. An exception not
  // derived from std::exception passes through to the caller.
  try {
    f();
  } catch (const EngineError& e) {
    if (e.kind() != kind) {
      return ::testing::AssertionFailure() << "raised " << KindName(e.kind()) << " \"" << e.what()
                                           << "\", expected " << KindName(kind);
    }
    if (!matches(e.what())) {
      return ::testing::AssertionFailure() << "message \"" << e.what() << "\", expected " << wanted;
    }
    return ::testing::AssertionSuccess();
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "raised a foreign exception: " << e.what();
  }
  return ::testing::AssertionFailure()
         << "raised nothing, expected " << KindName(kind) << " " << wanted;
}

}  // namespace

::testing::AssertionResult RaisesError(const std::function<void()>& f, ErrorKind kind,
                                       const std::vector<std::string>& parts) {
  std::string wanted = "a message containing";
  for (const std::string& p : parts) wanted += " \"" + p + "\"";
  return Raises(
      f, kind,
      [&](const std::string& m) {
        // With no parts every message matches, and only the kind is tested.
        for (const std::string& p : parts) {
          if (m.find(p) == std::string::npos) return false;
        }
        return true;
      },
      wanted);
}

::testing::AssertionResult RaisesExactly(const std::function<void()>& f, ErrorKind kind,
                                         const std::string& message) {
  return Raises(
      f, kind, [&](const std::string& m) { return m == message; }, "\"" + message + "\"");
}

bool HasFault(const std::vector<std::string>& faults, const std::vector<std::string>& parts) {
  for (const std::string& f : faults) {
    // All parts must be in the same fault: "a" and "b" are not found in the faults "a x" and "b
    // y".
    bool all = true;
    for (const std::string& p : parts) all = all && f.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

std::string JoinFaults(const std::vector<std::string>& faults) {
  std::string out;
  for (const std::string& f : faults) out += "\n  " + f;
  return out.empty() ? "(none)" : out;
}

namespace {

std::string Shown(const Value& v) {
  std::string s = ::testing::PrintToString(v);
  // Keeps a differing BLOB of thousands of bytes from flooding the failure message.
  return s.size() > 120 ? s.substr(0, 120) + "..." : s;
}

}  // namespace

::testing::AssertionResult SameRecords(const std::vector<Record>& got,
                                       const std::vector<Record>& want) {
  // The records both sides have are compared before the counts, so the first differing value is
  // named even when a record is also missing or extra.
  for (size_t k = 0; k < got.size() && k < want.size(); ++k) {
    if (got[k].size() != want[k].size()) {
      return ::testing::AssertionFailure() << "record " << k << " has " << got[k].size()
                                           << " values, expected " << want[k].size();
    }
    for (size_t f = 0; f < got[k].size(); ++f) {
      if (!(got[k][f] == want[k][f])) {
        return ::testing::AssertionFailure()
               << "record " << k << ", field " << f << ": got " << Shown(got[k][f]) << ", expected "
               << Shown(want[k][f]);
      }
    }
  }
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " records, expected " << want.size();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult TableHolds(const std::string& dir, const std::string& name,
                                      const std::vector<Record>& model) {
  try {
    std::unique_ptr<Table> t = Table::Open(dir, name, false);
    // A wrong header count is reported before any record is read.
    if (t->record_count() != model.size()) {
      return ::testing::AssertionFailure()
             << "header counts " << t->record_count() << " records, expected " << model.size();
    }
    ::testing::AssertionResult same = SameRecords(ReadAll(*t), model);
    if (!same) return same;
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "reading raised: " << e.what();
  }
  // The table object ended with the try block, so it is no longer open here when CheckTable runs.
  std::vector<std::string> faults = CheckTable(dir, name);
  if (!faults.empty()) return ::testing::AssertionFailure() << "faults:" << JoinFaults(faults);
  return ::testing::AssertionSuccess();
}

FieldDef Field(const std::string& name, FieldType type, int size) {
  FieldDef f;
  f.name = name;
  f.type = type;
  f.size = size;
  return f;
}

Value Text(const std::string& s) {
  return s.empty() ? Value::Null() : Value::Str(s);
}

Value Bytes(const std::string& s, int width) {
  // resize cuts as well as pads: a string longer than the width loses its end.
  std::string padded = s;
  padded.resize(static_cast<size_t>(width), '\0');
  return Value::Str(padded);
}

Value Date(int y, int m, int d) {
  return Value::Int(DaysFromCivil(y, m, d));
}

Value Time(int h, int mi, int s, int ms) {
  // Milliseconds since midnight; 01:02:03.004 gives (62 * 60 + 3) * 1000 + 4 = 3723004.
  return Value::Int(((h * 60LL + mi) * 60 + s) * 1000 + ms);
}

Value Stamp(int y, int m, int d, int h, int mi, int s, int ms) {
  // The sum is made in 64-bit integers and converted once, so no fractions of a day are rounded on
  // the way.
  return Value::Double(static_cast<double>(DaysFromCivil(y, m, d) * 86400000LL +
                                           ((h * 60LL + mi) * 60 + s) * 1000 + ms));
}

std::vector<FieldDef> AllTypeFields() {
  // AllTypeRecord fills these by position and kAllTypesAutoInc is the position of Id, so adding or
  // moving a field means changing both.
  return {
      Field("Title", FieldType::kAlpha, 40), Field("Born", FieldType::kDate, 4),
      Field("Count", FieldType::kShort, 2),  Field("Big", FieldType::kLong, 4),
      Field("Price", FieldType::kMoney, 8),  Field("Ratio", FieldType::kNumber, 8),
      Field("Flag", FieldType::kLogical, 1), Field("Notes", FieldType::kMemo, 30),
      Field("Data", FieldType::kBinary, 10), Field("Styled", FieldType::kFmtMemo, 20),
      Field("Object", FieldType::kOle, 10),  Field("Picture", FieldType::kGraphic, 10),
      Field("At", FieldType::kTime, 4),      Field("Stamp", FieldType::kTimestamp, 8),
      Field("Id", FieldType::kAutoInc, 4),   Field("Amount", FieldType::kBcd, 2),
      Field("Raw", FieldType::kBytes, 6),
  };
}

namespace {

// n bytes of every value 0..255, starting at `seed`.
std::string Binary(size_t n, int seed) {
  std::string s(n, '\0');
  // The step 7 shares no factor with 256, so the values repeat only after 256 bytes; shorter
  // strings hold just some of them. Seed 0 starts 0, 7, 14.
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>((seed + k * 7) & 0xFF);
  return s;
}

// Text of n bytes, Cyrillic and Latin, in code page 1251.
std::string Prose(size_t n, int seed) {
  // The seed comes after a phrase of 44 bytes, so texts of 5, 20 or 21 bytes are alike for every
  // seed. One byte per letter means the cut at n cannot split a letter.
  std::string base = text::A("Съешь же ещё этих мягких французских булок. ") + std::to_string(seed);
  std::string s;
  while (s.size() < n) s += base;
  s.resize(n);
  return s;
}

// Sizes that put a BLOB in the leader (<= 20 or 10 bytes in these fields),
// in a sub-allocated block (<= 2048), or in a block of its own.
size_t BlobSize(int n) {
  static const size_t sizes[] = {0, 5, 20, 21, 300, 2048, 2049, 5000};
  // The list has values on both sides of each limit (20 and 21, 2048 and 2049). n must not be
  // negative, or the index would be too.
  return sizes[n % 8];
}

}  // namespace

Record AllTypeRecord(int n) {
  Record r(17);
  // NULL falls on the last of each run of `every` numbers: with 5, on n = 4, 9, 14.
  auto sometimes_null = [&](int every, Value v) { return n % every == every - 1 ? Value() : v; };
  r[0] = sometimes_null(5, Value::Str(text::A("Книга №") + std::to_string(n)));
  // The day stays within 1 to 28, so the date exists in every month.
  r[1] = sometimes_null(6, Date(1900 + n % 200, 1 + n % 12, 1 + n % 28));
  // The remainder is 0 to 65534, so the values run from -32767 to 32767; n = 0 gives -32767.
  r[2] = sometimes_null(7, Value::Int((n * 37) % 65535 - 32767));
  // Widened before multiplying, so that the product cannot overflow an int.
  r[3] = sometimes_null(4, Value::Int(static_cast<int64_t>(n) * 104729 - 1000000));
  r[4] = sometimes_null(3, Value::Double((n % 1000) * 1.25 - 300));
  r[5] = sometimes_null(5, Value::Double(n / 7.0 - 10));
  r[6] = sometimes_null(3, Value::Bool(n % 2 == 0));
  // Each BLOB field takes a different place in the size list, so one record mixes storage kinds: n
  // = 1 gives 5, 20, 21, 300 and 2049 bytes. Size 0 is stored as NULL, which each field meets once
  // in eight records.
  size_t bs = BlobSize(n);
  r[7] = bs == 0 ? Value() : Value::Str(Prose(bs, n));
  r[8] = BlobSize(n + 1) == 0 ? Value() : Value::Str(Binary(BlobSize(n + 1), n));
  r[9] = BlobSize(n + 2) == 0 ? Value() : Value::Str(Prose(BlobSize(n + 2), n + 1));
  r[10] = BlobSize(n + 3) == 0 ? Value() : Value::Str(Binary(BlobSize(n + 3), n + 2));
  // The two leading letters come on top of the listed size, so 20 becomes 22 bytes here.
  r[11] = BlobSize(n + 5) == 0 ? Value() : Value::Str("BM" + Binary(BlobSize(n + 5), n + 3));
  r[12] = sometimes_null(4, Time(n % 24, n % 60, (n * 7) % 60, n % 1000));
  r[13] = sometimes_null(6, Stamp(2000 + n % 30, 1 + n % 12, 1 + n % 28, n % 24, n % 60, 1));
  r[14] = Value();
  r[15] = sometimes_null(
      5, Value::Str((n % 2 ? "-" : "") + std::to_string(n) + "." + std::to_string(10 + n % 90)));
  // One letter and at most five bytes fit the width of 6, so Bytes only ever pads here.
  r[16] = sometimes_null(4, Bytes("Y" + Binary(n % 6, n + 1), 6));
  return r;
}

const std::vector<FieldDef>& BookFields() {
  static const std::vector<FieldDef> kFields = {Field("Id", FieldType::kLong, 4),
                                                Field("Title", FieldType::kAlpha, 40),
                                                Field("Notes", FieldType::kMemo, 12)};
  return kFields;
}

Record Book(int n, int v) {
  static const size_t kMemo[] = {0, 8, 300, 5000};
  // Raising v by one moves a book to the next size: book 1 has 8 bytes in version 0, then 300,
  // then 5000, then no memo. n + v must not be negative.
  const size_t memo = kMemo[(n + v) % 4];
  return {Value::Int(n),
          Value::Str(text::A("Книга ") + std::to_string(n * 7 % 101) + "/" + std::to_string(v)),
          memo == 0 ? Value() : Text(std::string(memo, static_cast<char>('a' + (n + v) % 26)))};
}

}  // namespace test
}  // namespace pdx
