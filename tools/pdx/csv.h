// CSV as the engine shell writes and reads it (RFC 4180): fields separated
// by ",", a field quoted when it holds a comma, a double quote, CR or LF,
// inner quotes doubled; lines end with "\n" (a "\r\n" is read as well).
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace pdxtool {

std::string CsvLine(const std::vector<std::string>& fields);

// No record of a real table comes near this size.
inline constexpr size_t kMaxCsvRecordBytes = 16u << 20;

// Reads one record; false at the end of the input.  Raises std::runtime_error
// for an unterminated quote and for a record of more than kMaxCsvRecordBytes.
// `lines`, when given, counts the line ends the record took (more than one
// when a quoted value holds line breaks).
bool ReadCsvRecord(std::istream& in, std::vector<std::string>* fields, size_t* lines = nullptr);

}  // namespace pdxtool
