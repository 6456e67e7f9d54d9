// BLOB fields: where a value is stored for its size (the record's leader, a
// sub-allocated block, a block of its own), the picture prefix of graphic and
// OLE values, and that replaced or deleted values give their space back.
#include <gtest/gtest.h>

#include "platform/engine/check.h"
#include "platform/engine/internal/blob_file.h"
#include "platform/engine/internal/codec.h"
#include "platform/engine/table.h"
#include "platform/text/cp1251.h"
#include "tests/support/engine_util.h"

namespace pdx {
namespace {

using test::Field;
using test::TableHolds;
using test::Text;

constexpr uint64_t kUnit = 4096;

std::string Data(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>((seed * 31 + k * 13 + k / 251) & 0xFF);
  return s;
}

class BlobTest : public testing::Test {
 protected:
  const std::string& dir() const { return tmp_.path(); }
  std::unique_ptr<Table> Make(const std::vector<FieldDef>& fields) {
    Table::Create(dir(), "T", fields, 0);
    return Table::Open(dir(), "T", true);
  }
  // The bytes of field `field` in the stored record.
  static std::string FieldBytesOf(Table& t, RecordId id, int field) {
    const char* rec = t.RawRecord(id);
    int off = 0;
    for (int k = 0; k < field; ++k) off += FieldBytes(t.fields()[k]);
    return std::string(rec + off, static_cast<size_t>(FieldBytes(t.fields()[field])));
  }
  static BlobDescriptor DescriptorOf(Table& t, RecordId id, int field) {
    std::string bytes = FieldBytesOf(t, id, field);
    return DecodeBlobDescriptor(t.fields()[field], bytes.data());
  }
  std::string Mb() const { return test::ReadBytes(tmp_.File("T.MB")); }
  uint64_t MbSize() const { return test::FileSize(tmp_.File("T.MB")); }
  // The stored bytes a descriptor points at, read from the .MB directly.
  std::string Stored(const BlobDescriptor& d) const {
    std::string mb = Mb();
    uint64_t block = d.address & ~0xFFu;
    if (mb[block] == 2) return mb.substr(block + 9, d.length);
    const char* slot = mb.data() + block + 0x0C + 5 * (d.address & 0xFF);
    return mb.substr(block + 16 * static_cast<uint8_t>(slot[0]), d.length);
  }

  test::TempDir tmp_;
};

TEST_F(BlobTest, StorageFollowsTheSize) {
  enum Where { kLeader, kSlot, kOwnBlock };
  struct Case {
    const char* name;
    size_t size;
    Where where;
  };
  const Case cases[] = {
      {"one byte", 1, kLeader},
      {"exactly the leader", 20, kLeader},
      {"one past the leader", 21, kSlot},
      {"a paragraph", 700, kSlot},
      {"largest sub-allocated", 2048, kSlot},
      {"smallest own block", 2049, kOwnBlock},
      {"100 KB", 100 * 1024, kOwnBlock},
  };
  std::vector<Record> model;
  std::unique_ptr<Table> t = Make({Field("Notes", FieldType::kMemo, 30)});
  int seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string value = Data(c.size, ++seed);
    RecordId id = t->Append({Text(value)});
    model.push_back({Text(value)});
    t->Flush();
    BlobDescriptor d = DescriptorOf(*t, id, 0);
    EXPECT_EQ(d.length, c.size);
    // The leader always holds the first bytes of the value.
    EXPECT_EQ(FieldBytesOf(*t, id, 0).substr(0, std::min<size_t>(20, c.size)), value.substr(0, 20));
    switch (c.where) {
      case kLeader:
        EXPECT_EQ(d.address, 0u);
        EXPECT_EQ(d.modification, 0);
        break;
      case kSlot:
        EXPECT_LT(d.address & 0xFF, 64u);
        EXPECT_EQ(Mb()[d.address & ~0xFFu], 3);
        EXPECT_NE(d.modification, 0);
        EXPECT_EQ(Stored(d), value);
        break;
      case kOwnBlock:
        EXPECT_EQ(d.address & 0xFF, 0xFFu);
        EXPECT_EQ(Mb()[d.address & ~0xFFu], 2);
        EXPECT_EQ(GetU32(Mb().data() + (d.address & ~0xFFu) + 3), c.size);
        EXPECT_EQ(GetU16(Mb().data() + (d.address & ~0xFFu) + 7), d.modification);
        EXPECT_EQ(Stored(d), value);
        break;
    }
    EXPECT_EQ(MbSize() % kUnit, 0u);
  }
  t->Close();
  EXPECT_TRUE(TableHolds(dir(), "T", model));
}

// Slots are handed out from 63 down; data goes up from chunk 21.
TEST_F(BlobTest, FirstSmallBlobTakesSlot63AtChunk21) {
  std::unique_ptr<Table> t = Make({Field("Notes", FieldType::kMemo, 11)});
  const std::string first = Data(555, 1), second = Data(40, 2);
  RecordId a = t->Append({Text(first)});
  RecordId b = t->Append({Text(second)});
  t->Close();
  BlobDescriptor da = DescriptorOf(*t, a, 0), db = DescriptorOf(*t, b, 0);
  EXPECT_EQ(da.address, 0x1000u | 63);
  EXPECT_EQ(db.address, 0x1000u | 62);
  const std::string mb = Mb();
  ASSERT_EQ(mb.size(), 2 * kUnit);
  // Slot 63: start chunk 21, 35 chunks, modification, 11 bytes in the last chunk.
  const char* slot = mb.data() + 0x1000 + 0x0C + 5 * 63;
  EXPECT_EQ(static_cast<uint8_t>(slot[0]), 21);
  EXPECT_EQ(static_cast<uint8_t>(slot[1]), 35);
  EXPECT_EQ(GetU16(slot + 2), da.modification);
  EXPECT_EQ(static_cast<uint8_t>(slot[4]), 11);
  EXPECT_EQ(mb.substr(0x1000 + 21 * 16, 555), first);
  EXPECT_EQ(mb.substr(0x1000 + (21 + 35) * 16, 40), second);
}

// Graphic and OLE values are stored with an 8-byte prefix (01 00 00 tt and
// the length of the rest); the record's length counts it, the leader holds
// bare picture bytes, and reading gives the bare value.
TEST_F(BlobTest, PictureValuesCarryAPrefixInTheBlobFile) {
  struct Case {
    const char* name;
    int field;
    size_t size;
    char tag;
  };
  const Case cases[] = {
      {"small graphic", 0, 100, 1},
      {"large graphic", 0, 5000, 1},
      {"graphic at the sub-allocation limit", 0, 2040, 1},
      {"small OLE", 1, 300, 2},
      {"large OLE", 1, 70000, 2},
      {"graphic with a leader", 2, 100, 1},
  };
  std::unique_ptr<Table> t =
      Make({Field("Picture", FieldType::kGraphic, 10), Field("Object", FieldType::kOle, 10),
            Field("Photo", FieldType::kGraphic, 30)});
  std::vector<Record> model;
  int seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string value = "BM" + Data(c.size - 2, ++seed);
    Record r(3);
    r[c.field] = Text(value);
    RecordId id = t->Append(r);
    model.push_back(r);
    t->Flush();
    BlobDescriptor d = DescriptorOf(*t, id, c.field);
    EXPECT_EQ(d.length, c.size + 8);
    std::string prefix(8, '\0');
    prefix[0] = 1;
    prefix[3] = c.tag;
    PutU32(prefix.data() + 4, static_cast<uint32_t>(c.size));
    EXPECT_EQ(Stored(d), prefix + value);
    EXPECT_EQ(t->Read(id)[c.field], Text(value));
    if (c.field == 2) {
      EXPECT_EQ(FieldBytesOf(*t, id, 2).substr(0, 20), value.substr(0, 20));
    }
  }
  // A picture short enough for the leader stays there, bare.
  Record r(3);
  r[2] = Text("BM tiny");
  RecordId id = t->Append(r);
  model.push_back(r);
  EXPECT_EQ(DescriptorOf(*t, id, 2).address, 0u);
  EXPECT_EQ(DescriptorOf(*t, id, 2).length, 7u);
  t->Close();
  EXPECT_TRUE(TableHolds(dir(), "T", model));
}

// Every change writes a new blob and frees the old one, so updating one
// record over and over keeps the .MB at a constant size.  (A blob the .DB on
// disk still points at is freed at the next flush, so one extra block may
// be in use until then.)
TEST_F(BlobTest, RepeatedUpdatesDoNotGrowTheBlobFile) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;  // cycled through
    uint64_t max_units;
  };
  const Case cases[] = {
      {"3 KB blocks", {3000}, 4},
      {"sub-allocated", {500}, 3},
      {"mixed", {3000, 500, 10000, 20, 0, 2048}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    Table::Create(tmp.path(), "T",
                  {Field("Id", FieldType::kLong, 4), Field("Notes", FieldType::kMemo, 30)}, 0);
    Record last;
    for (int round = 0; round < 2; ++round) {  // the second after reopening
      std::unique_ptr<Table> t = Table::Open(tmp.path(), "T", true);
      if (round == 0) t->Append({Value::Int(1), Value()});
      for (int n = 0; n < 500; ++n) {
        size_t size = c.sizes[static_cast<size_t>(n) % c.sizes.size()];
        last = {Value::Int(n), size == 0 ? Value() : Text(Data(size, n))};
        t->Update(t->First(), last);
      }
      t->Close();
    }
    EXPECT_LE(test::FileSize(tmp.File("T.MB")), c.max_units * kUnit);
    EXPECT_TRUE(TableHolds(tmp.path(), "T", {last}));
  }
}

TEST_F(BlobTest, DeletedRecordsGiveTheirBlobSpaceBack) {
  const size_t sizes[] = {3000, 100, 9000, 700};
  std::vector<Record> model;
  uint64_t size_after_first_fill = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      std::unique_ptr<Table> t =
          round == 0 ? Make({Field("Notes", FieldType::kMemo, 11)}) : Table::Open(dir(), "T", true);
      for (int n = 0; n < 200; ++n) {
        Record r = {Text(Data(sizes[n % 4], n + round))};
        t->Append(r);
        model.push_back(r);
      }
      t->Close();
    }
    EXPECT_TRUE(TableHolds(dir(), "T", model));
    if (round == 0) size_after_first_fill = MbSize();
    EXPECT_EQ(MbSize(), size_after_first_fill) << "space of deleted blobs was not reused";
    std::unique_ptr<Table> t = Table::Open(dir(), "T", true);
    for (RecordId id = t->First(); id.valid();) id = t->Delete(id);
    model.clear();
    t->Close();
  }
}

TEST_F(BlobTest, UnchangedBlobIsNotRewritten) {
  std::unique_ptr<Table> t =
      Make({Field("Notes", FieldType::kMemo, 11), Field("N", FieldType::kShort, 2)});
  const std::string memo = Data(5000, 3);
  RecordId id = t->Append({Text(memo), Value::Int(1)});
  t->Flush();
  const std::string before = FieldBytesOf(*t, id, 0);
  const uint64_t mb_size = MbSize();
  for (int n = 2; n < 50; ++n) t->Update(id, {Text(memo), Value::Int(n)});
  t->Close();
  EXPECT_EQ(FieldBytesOf(*t, id, 0), before);
  EXPECT_EQ(MbSize(), mb_size);
}

// Sub-allocated blocks fill up, blobs of every size in between, freed slots
// and chunks are found again.
TEST_F(BlobTest, ManySmallBlobsShareBlocks) {
  std::vector<Record> model;
  std::unique_ptr<Table> t = Make({Field("Notes", FieldType::kMemo, 11)});
  for (int n = 0; n < 600; ++n) {
    Record r = {Text(text::A("Заметка ") + Data(12 + (n * 37) % 1500, n))};
    t->Append(r);
    model.push_back(r);
  }
  t->Flush();
  const uint64_t full = MbSize();
  // Free every other one and put as many of other sizes in their place.
  size_t k = 0;
  for (RecordId id = t->First(); id.valid(); ++k) {
    if (k % 2 == 0) {
      id = t->Delete(id);
      model.erase(model.begin() + static_cast<long>(k / 2));
    } else {
      id = t->Next(id);
    }
  }
  t->Flush();  // the deletions reach the .DB; only then is their space free
  for (int n = 0; n < 300; ++n) {
    Record r = {Text(Data(12 + (n * 53) % 700, n + 1000))};
    t->Append(r);
    model.push_back(r);
  }
  t->Close();
  EXPECT_LE(MbSize(), full);
  EXPECT_TRUE(TableHolds(dir(), "T", model));
}

// The files on disk never point at a freed blob: a blob that a changed or
// deleted record held is freed only once the .DB no longer points at it.
// Here the files are copied in the middle of a session, as a crash would
// leave them, and must hold the table as it was before.
TEST_F(BlobTest, FilesOnDiskKeepTheirBlobsUntilTheChangeIsWritten) {
  std::vector<Record> before;
  {
    std::unique_ptr<Table> t =
        Make({Field("N", FieldType::kShort, 2), Field("Notes", FieldType::kMemo, 11)});
    for (int n = 0; n < 6; ++n) {
      Record r = {Value::Int(n), Text(Data(n % 2 ? 3000 : 300, n))};
      t->Append(r);
      before.push_back(r);
    }
    t->Close();
  }
  std::unique_ptr<Table> t = Table::Open(dir(), "T", true);
  RecordId id = t->First();
  t->Update(id, {Value::Int(10), Text(Data(5000, 10))});
  id = t->Next(id);
  t->Update(id, {Value::Int(11), Value()});
  id = t->Delete(t->Next(id));
  t->Delete(id);
  for (int n = 0; n < 20; ++n)
    t->Append({Value::Int(20 + n), Text(Data(n % 2 ? 3000 : 300, 20 + n))});
  test::TempDir crash;
  test::CopyTree(dir(), crash.path());
  EXPECT_TRUE(TableHolds(crash.path(), "T", before));
}

// A keyed update refused for a key violation frees only the blobs it
// stored, never those the unchanged record still holds.
TEST_F(BlobTest, RefusedKeyedUpdateKeepsTheRecordsBlobs) {
  const std::vector<FieldDef> fields = {Field("K", FieldType::kLong, 4),
                                        Field("Notes", FieldType::kMemo, 11)};
  Table::Create(dir(), "K", fields, 1);
  std::vector<Record> model = {{Value::Int(1), Text(Data(3000, 1))},
                               {Value::Int(2), Text(Data(400, 2))}};
  {
    std::unique_ptr<Table> t = Table::Open(dir(), "K", true);
    for (const Record& r : model) t->Append(r);
    t->Close();
  }
  {
    std::unique_ptr<Table> t = Table::Open(dir(), "K", true);
    for (const Record& change :
         {Record{Value::Int(2), model[0][1]}, Record{Value::Int(2), Text(Data(6000, 3))}}) {
      EXPECT_TRUE(test::RaisesError([&] { t->Update(t->First(), change); },
                                    ErrorKind::kKeyViolation, {"key violation"}));
    }
    t->Close();
  }
  EXPECT_TRUE(TableHolds(dir(), "K", model));
  // The refused value's space is free again: a value of its size fits in it.
  const uint64_t mb_size = test::FileSize(tmp_.File("K.MB"));
  {
    std::unique_ptr<Table> t = Table::Open(dir(), "K", true);
    model.push_back({Value::Int(3), Text(Data(6000, 4))});
    t->Append(model.back());
    t->Close();
  }
  EXPECT_TRUE(TableHolds(dir(), "K", model));
  EXPECT_EQ(test::FileSize(tmp_.File("K.MB")), mb_size);
}

}  // namespace
}  // namespace pdx
