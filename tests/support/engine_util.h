// Small fixtures shared by the tests of every layer that reaches the engine:
// reading a table into memory, records and values in a compact form, and a
// check that a call raises the engine error expected of it.  Temporary
// directories and whole-file reads and writes come with temp_dir.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/engine/error.h"
#include "platform/engine/field.h"
#include "platform/engine/table.h"
#include "tests/support/temp_dir.h"

namespace pdx {

// Lets gtest print values and records when a comparison fails.
void PrintTo(const Value& v, std::ostream* os);
const char* KindName(ErrorKind k);

namespace test {

// Every record of an open table, in chain order.
std::vector<Record> ReadAll(Table& t);
// Opens the table for reading and returns every record.
std::vector<Record> ReadAll(const std::string& dir, const std::string& name);

// Success when `f` raises EngineError of `kind` whose message contains every
// one of `parts`.
::testing::AssertionResult RaisesError(const std::function<void()>& f, ErrorKind kind,
                                       const std::vector<std::string>& parts);
// Success when `f` raises EngineError of `kind` with exactly `message`.
::testing::AssertionResult RaisesExactly(const std::function<void()>& f, ErrorKind kind,
                                         const std::string& message);

// True when some fault of `faults` contains every one of `parts`.
bool HasFault(const std::vector<std::string>& faults, const std::vector<std::string>& parts);
std::string JoinFaults(const std::vector<std::string>& faults);

// Compares records field by field; the message names the first difference.
::testing::AssertionResult SameRecords(const std::vector<Record>& got,
                                       const std::vector<Record>& want);
// Opens the table for reading and checks that it holds exactly `model`, that
// its header counts them, and that CheckTable finds no fault.
::testing::AssertionResult TableHolds(const std::string& dir, const std::string& name,
                                      const std::vector<Record>& model);

// Field definitions in a compact form: {"Name", FieldType::kAlpha, 20}.
FieldDef Field(const std::string& name, FieldType type, int size);

// Decoded values exactly as the engine gives them back.
Value Text(const std::string& s);              // Alpha, BLOBs, BCD text; "" is NULL
Value Bytes(const std::string& s, int width);  // padded with zeros to the width
Value Date(int y, int m, int d);
Value Time(int h, int mi, int s, int ms = 0);
Value Stamp(int y, int m, int d, int h, int mi, int s, int ms = 0);

// A table with a field of every type (A D S I $ N L M B F O G T @ + # Y).
std::vector<FieldDef> AllTypeFields();
// A record for AllTypeFields, different for each n, with NULLs here and
// there, Cyrillic text and BLOBs of every storage size (in the leader,
// sub-allocated, a block of their own).  Its AutoInc field is NULL.
Record AllTypeRecord(int n);
// Index of the AutoInc field in AllTypeFields.
inline constexpr int kAllTypesAutoInc = 14;

// A small book table: Id (Long), Title (Alpha 40), Notes (Memo 12).
const std::vector<FieldDef>& BookFields();
// Book n in version v: a Cyrillic title, and a memo in the leader,
// sub-allocated, or in blocks of its own, so that every kind of .MB change
// happens as n and v vary.
Record Book(int n, int v = 0);

}  // namespace test
}  // namespace pdx
