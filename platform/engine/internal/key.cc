#include "platform/engine/internal/key.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/engine/internal/header.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

uint32_t LoadBigEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Weights of code page 1251 bytes: the byte itself, times two, with Ё (A8)
// placed just after Е (C5) and ё (B8) just after е (E5).
const std::array<uint16_t, 256>& Weights1251() {
  static const std::array<uint16_t, 256> w = [] {
    std::array<uint16_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<uint16_t>(2 * b);
    t[0xA8] = 2 * 0xC5 + 1;
    t[0xB8] = 2 * 0xE5 + 1;
    return t;
  }();
  return w;
}

// The rank of each byte in the 1251 order: a permutation of 0..255, so that
// mapped bytes compare by memcmp as the weights do.
const std::array<uint8_t, 256>& Ranks1251() {
  static const std::array<uint8_t, 256> r = [] {
    const auto& w = Weights1251();
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
      int rank = 0;
      for (int o = 0; o < 256; ++o) rank += w[o] < w[b];
      t[b] = static_cast<uint8_t>(rank);
    }
    return t;
  }();
  return r;
}

// The byte maps of Normalize: one per combination of case folding, 1251
// collation and descending order (folding and collation apply to Alpha
// fields only; other fields use the plain or the complemented map).
const uint8_t* NormalizeMap(bool fold, bool collate, bool descending) {
  static const std::array<std::array<uint8_t, 256>, 8> maps = [] {
    std::array<std::array<uint8_t, 256>, 8> m{};
    const auto& rank = Ranks1251();
    for (int v = 0; v < 8; ++v) {
      for (int b = 0; b < 256; ++b) {
        auto c = static_cast<unsigned char>(b);
        if (v & 1) c = text::UpperChar1251(c);
        if (v & 2) c = rank[c];
        if (v & 4) c = static_cast<unsigned char>(~c);
        m[v][b] = c;
      }
    }
    return m;
  }();
  return maps[(fold ? 1 : 0) | (collate ? 2 : 0) | (descending ? 4 : 0)].data();
}

}  // namespace

std::vector<KeyOrder::ByteSource> KeyOrder::ByteSources() const {
  std::vector<ByteSource> out;
  out.reserve(static_cast<size_t>(key_bytes_));
  for (const KeyField& f : fields_) {
    const bool alpha = f.type == FieldType::kAlpha;
    const uint8_t* map = NormalizeMap(alpha && f.fold, alpha && collate_, f.descending);
    for (int k = 0; k < f.bytes; ++k) out.push_back(ByteSource{map, f.offset + k});
  }
  return out;
}

void KeyOrder::Normalize(const char* rec, char* out) const {
  auto* o = reinterpret_cast<unsigned char*>(out);
  for (const KeyField& f : fields_) {
    const auto* x = reinterpret_cast<const unsigned char*>(rec + f.offset);
    const bool alpha = f.type == FieldType::kAlpha;
    if (!f.descending && !(alpha && (f.fold || collate_))) {
      std::memcpy(o, x, static_cast<size_t>(f.bytes));
    } else {
      const uint8_t* map = NormalizeMap(alpha && f.fold, alpha && collate_, f.descending);
      for (int k = 0; k < f.bytes; ++k) o[k] = map[x[k]];
    }
    o += f.bytes;
  }
}

KeyOrder::KeyOrder(std::vector<KeyField> fields, uint8_t sort_order, bool case_insensitive)
    : fields_(std::move(fields)), collate_(sort_order == kSortOrderCyrillic) {
  for (KeyField& f : fields_) {
    f.fold = f.fold || case_insensitive;
    key_bytes_ += f.bytes;
  }
}

int KeyOrder::Compare(const char* a, const char* b) const {
  const auto& w = Weights1251();
  for (const KeyField& f : fields_) {
    const auto* x = reinterpret_cast<const unsigned char*>(a + f.offset);
    const auto* y = reinterpret_cast<const unsigned char*>(b + f.offset);
    int c = 0;
    if (f.type == FieldType::kAlpha && collate_ && !f.fold) {
      // The weights keep equal bytes equal, so the first differing byte decides.
      auto d = std::mismatch(x, x + f.bytes, y);
      if (d.first != x + f.bytes)
        c = static_cast<int>(w[*d.first]) - static_cast<int>(w[*d.second]);
    } else if (f.type == FieldType::kAlpha && (collate_ || f.fold)) {
      for (int k = 0; k < f.bytes && c == 0; ++k) {
        unsigned char p = x[k], q = y[k];
        if (f.fold) {
          p = text::UpperChar1251(p);
          q = text::UpperChar1251(q);
        }
        c = collate_ ? static_cast<int>(w[p]) - static_cast<int>(w[q]) : p - q;
      }
    } else if (f.bytes == 4) {
      // Numbers are stored big-endian so that their bytes compare in order:
      // a four-byte field (Long, AutoInc, Date) compares as one word, with
      // no call to memcmp.
      const uint32_t p = LoadBigEndian32(x), q = LoadBigEndian32(y);
      c = (p > q) - (p < q);
    } else {
      c = std::memcmp(x, y, static_cast<size_t>(f.bytes));
    }
    if (c != 0) return f.descending ? -c : c;
  }
  return 0;
}

std::string KeyOrder::Extract(const char* rec) const {
  std::string key;
  key.reserve(key_bytes_);
  for (const KeyField& f : fields_) key.append(rec + f.offset, f.bytes);
  return key;
}

KeyOrder PrimaryKeyOrder(const std::vector<FieldDef>& fields, int count, uint8_t sort_order) {
  std::vector<KeyField> kf;
  int off = 0;
  for (int k = 0; k < count; ++k) {
    kf.push_back(KeyField{fields[k].type, off, FieldBytes(fields[k])});
    off += FieldBytes(fields[k]);
  }
  return KeyOrder(std::move(kf), sort_order, false);
}

}  // namespace pdx
