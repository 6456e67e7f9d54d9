/*
 * Walks the table once to note the data block of each record under its primary key, then walks the
 * rows of each secondary index and looks their keys up in that map. Keys are compared as raw
 * bytes, without decoding any value.
 */
#include "tests/engine/index_rows.h"

#include <map>
#include <memory>

#include "platform/engine/internal/data_file.h"
#include "platform/engine/internal/secondary_index.h"
#include "platform/engine/table.h"

namespace pdx::test {

std::vector<std::string> RowsNamingAnotherBlock(const std::string& dir, const std::string& name,
                                                Env* env) {
  std::unique_ptr<Table> t = Table::Open(dir, name, false, env);
  const Header& h = t->header();
  int key_bytes = 0;
  // The key fields are the first fields of a record, so their widths add up to the length of the
  // key at its start.
  for (int k = 0; k < h.num_key_fields; ++k) key_bytes += FieldBytes(h.fields[k]);
  std::map<std::string, uint16_t> block_of;  // primary key bytes -> data block
  for (RecordId id = t->First(); id.valid(); id = t->Next(id)) {
    block_of[std::string(t->RawRecord(id), static_cast<size_t>(key_bytes))] = id.block;
  }
  std::vector<std::string> out;
  for (const SecondaryIndex& si : t->secondary_indexes()) {
    const RowLayout l = MakeRowLayout(h, si);
    std::unique_ptr<DataFile> x = DataFile::Open(env, JoinPath(dir, si.x_file), false);
    size_t rows = 0;
    // Blocks are followed in chain order, and block number 0 ends the chain.
    for (uint16_t b = x->header().first_block; b != 0; b = x->NextBlock(b)) {
      for (int s = 0; s < x->RecordCount(b); ++s) {
        const char* row = x->Record(b, s);
        const std::string where = si.x_file + " row " + std::to_string(++rows) + ": ";
        // A row holds its index part first and the record's primary key right after it, at
        // index_bytes.
        auto it = block_of.find(std::string(row + l.index_bytes, static_cast<size_t>(key_bytes)));
        if (it == block_of.end()) {
          out.push_back(where + "no such record");
        } else if (RowBlock(l, row) != it->second) {
          out.push_back(where + "block " + std::to_string(RowBlock(l, row)) +
                        ", its record in block " + std::to_string(it->second));
        }
      }
    }
    // A record without a row can show up only here, since the loop above starts from the rows.
    if (rows != block_of.size()) {
      out.push_back(si.x_file + ": " + std::to_string(rows) + " rows for " +
                    std::to_string(block_of.size()) + " records");
    }
  }
  return out;
}

}  // namespace pdx::test
