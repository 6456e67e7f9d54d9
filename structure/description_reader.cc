#include "structure/description_reader.h"

#include <string>
#include <vector>

#include "platform/text/strings.h"

namespace structure {
namespace {

const char kTableMarker[] = "Table:";
const char kRuler[] = "-----------";
const char kIndexHeader[] = "[Indexes]";

bool Contains(const std::string& line, const char* marker) {
  return line.find(marker) != std::string::npos;
}

// Reads the lines of one block into `out` (trimmed, blank ones dropped)
// until a line containing one of the terminators, or the end of the file.
// Returns the line that ended the block, or empty when the file ended.
// `numbers`, when given, gets the line number of each line kept.
std::string ReadBlock(files::LineReader& file, text::TStringList& out, bool ends_at_index_header,
                      std::vector<int>* numbers = nullptr) {
  while (!file.Eof()) {
    std::string line = file.ReadLine();
    std::string trimmed = text::Trim(line);
    if (Contains(line, kTableMarker) || (ends_at_index_header && Contains(line, kIndexHeader))) {
      return trimmed;
    }
    if (trimmed.empty()) continue;
    out.Add(trimmed);
    if (numbers != nullptr) numbers->push_back(file.LineNumber());
  }
  return "";
}

// The type words of a field line, as the structure check compares them.
const char* const kTypeWords[] = {"String", "SmallInt", "Integer",   "Boolean",  "Date",
                                  "Time",   "AutoInc",  "Blob(0,0)", "Blob(0,5)"};

std::string Quote(const std::string& s) {
  return "\"" + s + "\"";
}

}  // namespace

FieldDescription ParseFieldLine(const std::string& line) {
  FieldDescription f;
  f.FieldName = text::Trim(text::Copy(line, 1, 41));
  f.FieldTypeText = text::Trim(text::Copy(line, 42, 10));
  f.FieldSizeText = text::Trim(text::Copy(line, 53, 5));
  f.KeyMark = text::Copy(line, 62, 1);
  return f;
}

std::string FieldLineFault(const FieldDescription& f) {
  const std::string field = "field " + Quote(f.FieldName);
  if (f.FieldTypeText.empty()) {
    return Quote(f.FieldName) +
           ": no type in columns 42-51 (a field line has its name in columns 1-41, its type "
           "word from column 42)";
  }
  bool known = false;
  for (const char* w : kTypeWords) known = known || f.FieldTypeText == w;
  if (!known) {
    return field + ": unknown type " + Quote(f.FieldTypeText) +
           " in columns 42-51; expected String, SmallInt, Integer, Boolean, Date, Time, AutoInc, "
           "Blob(0,0) or Blob(0,5)";
  }
  int size = 0;
  if (f.FieldTypeText == "String" &&
      !(text::TryStrToInt(f.FieldSizeText, &size) && size >= 1 && size <= 255)) {
    return field + ": size " + Quote(f.FieldSizeText) +
           " in columns 53-57; a String's size is a number from 1 to 255";
  }
  return "";
}

// A state machine over the lines: `current` is the line in hand; a block
// hands back the line that ended it, which the next turn handles as if it
// had just been read.
void ReadDescription(files::LineReader& file, StructureModel& model,
                     text::TStringList& block_lines) {
  int table = -1;  // the current table: the latest table line's entry
  std::string current;
  bool have_line = false;  // `current` is a line not yet handled
  while (have_line || !file.Eof()) {
    if (!have_line) current = file.ReadLine();
    have_line = false;
    current = text::Trim(current);

    if (Contains(current, kTableMarker)) {
      std::string name = text::UpperCaseAscii(text::Trim(text::Copy(current, 7, 30)));
      size_t slash = current.find('/');
      std::string caption = slash == std::string::npos ? text::Copy(current, 1, 30)
                                                       : text::Copy(current, slash + 2, 30);
      model.TableStates.Add(name + "=False");
      model.TableCaptions.Add(text::Trim(caption));
      model.TableFields.emplace_back();
      model.TableIndexes.emplace_back();
      table = model.TableStates.Count() - 1;
      continue;
    }

    if (Contains(current, kRuler)) {
      block_lines.Clear();
      std::vector<int> numbers;
      std::string ended = ReadBlock(file, block_lines, true, &numbers);
      if (table >= 0) {
        std::vector<FieldDescription>& fields = model.TableFields[table];
        fields.clear();
        for (size_t k = 0; k < numbers.size(); ++k) {
          fields.push_back(ParseFieldLine(block_lines.Items()[k]));
          fields.back().Line = numbers[k];
        }
      }
      if (ended.empty()) continue;
      current = ended;
      // An index header that ended the field block opens the index block now.
    }

    if (Contains(current, kIndexHeader)) {
      auto list = std::make_unique<text::TStringList>();
      std::string ended = ReadBlock(file, *list, false);
      if (table >= 0) model.TableIndexes[table] = std::move(list);
      if (!ended.empty()) {
        current = ended;
        have_line = true;
      }
      continue;
    }

    // A table line that ended a field block is handled on the next turn.
    if (Contains(current, kTableMarker)) have_line = true;
  }
}

}  // namespace structure
