// The lookup memo of a table component: a lookup table read at random, one
// record per lookup (a catalogue's authors, looked up for each of millions
// of links), reads a block for each lookup once the table is larger than the
// block caches: the cost of a lookup then grows with the table.  When the
// lookups go by a one-field whole-number primary key to a text field, and
// this program alone writes the table (no other can change it while it is
// open here), the key's text values are read once, in one walk along the
// table, into a memo indexed by key: from then on a lookup costs the same
// whatever the table's size.  The memo is made once the lookups number
// kLookupsBeforeMemo (a few lookups are cheaper through the key than a walk
// along the table; so many that the blocks they keep cached would grow with
// the table are not; on a database server, where each lookup through the
// key is a round trip, a few dozen are not), the blocks the lookups kept
// cached are let go, it
// holds at most kLookupMemoBudget bytes (a larger table, or keys spread too
// thin, keeps to lookups through the key), and it is dropped by every change
// made through the table and by Close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/table_storage.h"
#include "platform/db/variant.h"

namespace db {

class LookupMemo {
 public:
  // Answers the lookup of `key`, the values of the fields at `positions`,
  // for the field `result` of `table`, making the memo when it is due:
  // true with the value in *out (Null: no such record, or no value).  False
  // when the lookup is not one the memo answers: then the caller looks the
  // key up itself.  `only_writer`: no other program can change the table
  // while it is open here.
  bool Lookup(TableStorage& table, bool only_writer, const std::vector<int>& positions,
              const pdx::Record& key, int result, Variant* out);
  // A change was made through the table: the memo may hold its record.
  void Drop();
  // The table closed: the memo and what was learnt of the table go.
  void Reset();

 private:
  struct Values {
    int result = -1;
    int64_t first_key = 0;
    // Per key from first_key: where its value starts in `text` (it ends
    // where the next key's starts), and whether the key's record exists
    // and has a value.
    std::vector<uint32_t> start;
    std::vector<bool> present;
    std::string text;

    size_t Bytes() const { return text.size() + start.size() * 4 + present.size() / 8; }
  };

  bool Make(TableStorage& table, int result);

  std::unique_ptr<Values> values_;
  uint64_t lookups_ = 0;  // lookups the memo could have answered
  bool refused_ = false;  // the table does not suit one
};

}  // namespace db
