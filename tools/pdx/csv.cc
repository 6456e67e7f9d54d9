/*
 * Writes a row of values as one CSV line and reads records back from a stream, a character at a
 * time with one of look-ahead, so that a quoted value may span lines.
 */
#include "tools/pdx/csv.h"

#include <stdexcept>

namespace pdxtool {

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) out += ',';
    const std::string& f = fields[k];
    if (f.find_first_of(",\"\r\n") == std::string::npos) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      // Doubling keeps an inner quote from ending the field: a"b goes out as "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
  return out;
}

bool ReadCsvRecord(std::istream& in, std::vector<std::string>* fields, size_t* lines) {
  fields->clear();
  size_t ends = 0;
  int c = in.get();
  if (c == EOF) return false;
  std::string cur;
  bool quoted = false, was_quoted = false;
  for (size_t read = 1;; c = in.get(), ++read) {
    // The input is a stream (a pipe, a terminal, /dev/zero): its size is
    // not known beforehand, so a record is bounded as it is read.
    if (read > kMaxCsvRecordBytes) {
      throw std::runtime_error("CSV record longer than " + std::to_string(kMaxCsvRecordBytes) +
                               " bytes");
    }
    if (quoted) {
      if (c == EOF) throw std::runtime_error("unterminated quoted field in CSV input");
      if (c == '"') {
        if (in.peek() == '"') {
          in.get();
          cur += '"';
        } else {
          quoted = false;
        }
      } else {
        // A CR LF inside quotes counts once, at its LF, though both characters stay in the value.
        if (c == '\n' || (c == '\r' && in.peek() != '\n')) ++ends;
        cur += static_cast<char>(c);
      }
      continue;
    }
    if (c == EOF || c == '\n' || c == '\r') {
      if (c == '\r' && in.peek() == '\n') in.get();
      // A last line without a line end is still a record but adds nothing to the count.
      if (c != EOF) ++ends;
      if (lines != nullptr) *lines = ends;
      fields->push_back(cur);
      return true;
    }
    if (c == ',') {
      fields->push_back(cur);
      cur.clear();
      was_quoted = false;
    } else if (c == '"' && cur.empty() && !was_quoted) {
      quoted = was_quoted = true;
    } else {
      // A quote inside an unquoted field is plain text, and text after a closing quote joins the
      // value: "ab"c reads as abc.
      cur += static_cast<char>(c);
    }
  }
}

}  // namespace pdxtool
