// Reads the structure description file into the structure model.
//
// The file is a sequence of table sections:
//   Table: NAME (columns 7-36)          / Caption (30 columns after the first "/")
//   ...other lines, passed over...
//   ----------- (a ruler: the field block starts)
//   Field name (1-41)  Type (42-51)  Size (53-57)  Key mark (62)
//   [Indexes] (the index block starts; it also ends a field block)
//   NAME=Field;Field
// Every line is trimmed (characters of code 32 or less at both ends) before
// it is looked at; columns count from the first character of the trimmed
// line; blank lines are skipped everywhere.  The reader reports no format
// error: what it does not recognise it passes over; FieldLineFault judges
// each field line it read.
//
// Two cases the format leaves open are decided here:
//  - a ruler or an index header before the first table line starts a block
//    that belongs to no table: the block is read and dropped;
//  - a "Table:" or "[Indexes]" line that ends a block is never part of the
//    block, also when it is the file's last line: it ends the block and then
//    does what it always does (a table line starts a table, an index header
//    an index block).
#pragma once

#include "platform/files/line_reader.h"
#include "platform/text/string_list.h"
#include "structure/structure_model.h"

namespace structure {

// Fills `model` (empty on entry) from `file`, opened for reading.
// `block_lines` is the reader's working list of one block's lines.
void ReadDescription(files::LineReader& file, StructureModel& model,
                     text::TStringList& block_lines);

// One field line, by its columns.
FieldDescription ParseFieldLine(const std::string& line);

// What is wrong with a field line read, as "what was found; what was
// expected there" (a type word in columns 42-51, a String's size 1 to 255
// in 53-57); empty when nothing is.  Column 62 marks a key field with "*";
// any other character there is no mark.
std::string FieldLineFault(const FieldDescription& f);

}  // namespace structure
