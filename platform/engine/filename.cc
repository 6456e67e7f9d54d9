/*
 * Builds, parses and compares the names of the files that belong to a table, and finds such files
 * in a directory. Parsing goes from the outside in: ParseFileName strips a temporary or backup
 * suffix, ParsePlain splits base from extension, and ParseExtension decides the kind. The listing
 * functions screen directory entries through that same parser, so a name built here has to stay
 * parseable there. Comparisons ignore case through NextFolded, while returned names keep the
 * spelling they came with.
 */
#include "platform/engine/filename.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/engine/error.h"

namespace pdx {
namespace {

constexpr char kTableExtension[] = "DB";
constexpr char kJournalExtension[] = "~JN";
// The two suffixes carry their dot because they are appended to a complete file name.
// ParseFileName cuts exactly four characters for either, so their length must stay four.
constexpr char kJournalBackupSuffix[] = ".~JB";
constexpr char kRestructurePlanExtension[] = "~RS";
constexpr char kSortRunsExtension[] = "~SR";
constexpr char kTemporarySuffix[] = ".tmp";
// A character's position is the index number it stands for: '9' is 9, 'A' is 10, 'Z' is 35.
constexpr char kCompositeDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// The name must be longer than the suffix, so a bare ".tmp" does not count as ending with it.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() > suffix.size() && SameAscii(s.substr(s.size() - suffix.size()), suffix);
}

int HexDigit(char c) {
  c = UpperAscii(c);
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point of a UTF-8 name at `*i`, a Latin or Cyrillic letter in
// capitals, and `*i` moved past it.  Bytes that do not form a two-byte
// sequence stand for themselves (above 0x10FFFF, so that they match only
// themselves).
uint32_t NextFolded(std::string_view s, size_t* i) {
  auto b = static_cast<unsigned char>(s[*i]);
  ++*i;
  if (b < 0x80) return static_cast<unsigned char>(UpperAscii(static_cast<char>(b)));
  // At the end of the name 0 stands in for the next byte. It fails the continuation test below, so
  // a cut-off lead byte stands for itself.
  auto next = *i < s.size() ? static_cast<unsigned char>(s[*i]) : 0;
  // Here `*i` has moved by one byte only, so the byte after a rejected one is examined afresh.
  // Three-byte sequences therefore pass through byte by byte.
  if (b < 0xC2 || b > 0xDF || (next & 0xC0) != 0x80) return 0x110000 + b;
  ++*i;
  // The bytes D0 B0 give (0x10 << 6) | 0x30 = 0x430, which the next line folds to 0x410.
  uint32_t cp = (static_cast<uint32_t>(b & 0x1F) << 6) | (next & 0x3F);
  if (cp >= 0x430 && cp <= 0x44F) return cp - 0x20;  // а-я
  if (cp >= 0x450 && cp <= 0x45F) return cp - 0x50;  // ѐ-џ (ё, ў, і ...)
  if (cp == 0x491) return 0x490;                     // ґ
  return cp;
}

// Rule 2 without the reserved prefix: the base of any family file.  A name
// that could lead out of the directory is told first.
enum class BaseFault { kNone, kEmpty, kDot, kSlash, kControl };
// The dot is looked for after the whole loop, so "../x" is reported as kSlash and not as kDot.
BaseFault CheckBase(std::string_view base) {
  if (base.empty()) return BaseFault::kEmpty;
  for (unsigned char c : base) {
    if (c == '/' || c == '\\') return BaseFault::kSlash;
    if (c < 32 || c == 127) return BaseFault::kControl;
  }
  return base.find('.') == std::string_view::npos ? BaseFault::kNone : BaseFault::kDot;
}

bool HasRestructurePrefix(std::string_view base) {
  const std::string_view prefix = kRestructurePrefix;
  return base.size() >= prefix.size() && SameAscii(base.substr(0, prefix.size()), prefix);
}

// The kinds a plain BASE.EXT name can be, by its extension.
bool ParseExtension(std::string_view ext, ParsedFileName* out) {
  if (SameAscii(ext, kTableExtension)) {
    out->kind = FileKind::kTable;
  } else if (SameAscii(ext, "PX")) {
    out->kind = FileKind::kPrimaryIndex;
  } else if (SameAscii(ext, "MB")) {
    out->kind = FileKind::kBlobs;
  } else if (SameAscii(ext, kJournalExtension)) {
    out->kind = FileKind::kJournal;
  } else if (SameAscii(ext, kRestructurePlanExtension)) {
    out->kind = FileKind::kRestructurePlan;
  } else if (SameAscii(ext, kSortRunsExtension)) {
    out->kind = FileKind::kSortRuns;
  } else if (ext.size() == 3 && (UpperAscii(ext[0]) == 'X' || UpperAscii(ext[0]) == 'Y')) {
    // X files hold the rows of a secondary index and Y files its tree; the two characters after
    // the letter number the index.
    out->kind = UpperAscii(ext[0]) == 'X' ? FileKind::kIndexRows : FileKind::kIndexTree;
    // G is no hex digit, so composite names cannot collide with the numbered ones.
    if (UpperAscii(ext[1]) == 'G') {
      // strchr also finds the terminating NUL, so a NUL character in the name would pass as number
      // 36 without this test.
      const char* at = ext[2] == '\0' ? nullptr : std::strchr(kCompositeDigits, UpperAscii(ext[2]));
      if (at == nullptr) return false;
      out->composite = true;
      out->index_number = static_cast<int>(at - kCompositeDigits);
    } else {
      int hi = HexDigit(ext[1]), lo = HexDigit(ext[2]);
      // Two hex digits give 1 to 255: X0A is 10, and X00 is refused.
      if (hi < 0 || lo < 0 || hi * 16 + lo == 0) return false;
      out->index_number = hi * 16 + lo;
    }
  } else {
    return false;
  }
  return true;
}

// BASE.EXT of a family file (not a journal backup nor a temporary file).
bool ParsePlain(std::string_view name, ParsedFileName* out) {
  // Splitting at the last dot leaves any earlier one in the base, where CheckBase refuses it:
  // "A.B.DB" is no family file.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view base = name.substr(0, dot);
  if (CheckBase(base) != BaseFault::kNone) return false;
  // Parsed into a local because ParseExtension may set fields before it fails; the caller's `*out`
  // changes on success alone.
  ParsedFileName p;
  if (!ParseExtension(name.substr(dot + 1), &p)) return false;
  p.base = std::string(base);
  p.extension = std::string(name.substr(dot + 1));
  *out = std::move(p);
  return true;
}

[[noreturn]] void InvalidTableName(const std::string& name, const std::string& why) {
  Fail(ErrorKind::kInvalid, "", "invalid table name \"" + FileText(name) + "\": " + why);
}

// The files that hold the table itself. Journals, plans, sort runs and temporary files are left
// out, which keeps them out of ListFamily and keeps their names from having journal backups.
bool IsFamilyKind(FileKind k) {
  return k == FileKind::kTable || k == FileKind::kPrimaryIndex || k == FileKind::kBlobs ||
         k == FileKind::kIndexRows || k == FileKind::kIndexTree;
}

}  // namespace

bool ParseFileName(std::string_view name, ParsedFileName* out) {
  // A fixed name, matched before the general rules. The cuts assume eight characters, a dot and
  // then the extension.
  if (SameAscii(name, kAlterationRecordFile)) {
    *out = ParsedFileName{FileKind::kAlterationRecord, std::string(name.substr(0, 8)),
                          std::string(name.substr(9)), false, 0};
    return true;
  }
  ParsedFileName p;
  if (EndsWith(name, kTemporarySuffix)) {
    // The inner name may be of any kind except another temporary file or a journal backup.
    // "ORDERS.DB.tmp" comes out as kTemporary with base ORDERS and extension DB.
    if (!ParseFileName(name.substr(0, name.size() - 4), &p)) return false;
    if (p.kind == FileKind::kTemporary || p.kind == FileKind::kJournalBackup) return false;
    p.kind = FileKind::kTemporary;
  } else if (EndsWith(name, kJournalBackupSuffix)) {
    // A backup must wrap a family file: "ORDERS.PX.~JB" parses, "ORDERS.~JN.~JB" does not.
    if (!ParsePlain(name.substr(0, name.size() - 4), &p) || !IsFamilyKind(p.kind)) return false;
    p.kind = FileKind::kJournalBackup;
  } else if (!ParsePlain(name, &p)) {
    return false;
  }
  *out = std::move(p);
  return true;
}

std::string WhyInvalidTableName(std::string_view name, bool new_table) {
  const size_t dot = name.rfind('.');
  // Without a dot the length is npos, and the whole name is the base.
  const std::string_view base = name.substr(0, dot);
  switch (CheckBase(base)) {
    case BaseFault::kNone: break;
    case BaseFault::kEmpty: return name.empty() ? "a table needs a name" : "nothing before its dot";
    case BaseFault::kDot: return "only the extension .DB may follow a dot";
    case BaseFault::kSlash: return "a table name holds no \"/\" or \"\\\"";
    case BaseFault::kControl: return "a table name holds no control characters";
  }
  if (dot != std::string_view::npos && !SameAscii(name.substr(dot + 1), kTableExtension)) {
    return "only the extension .DB may follow a dot";
  }
  // The reserved prefix is refused for new tables only, so TableFileName still accepts the
  // engine's own temporary tables.
  if (new_table && HasRestructurePrefix(base)) {
    return std::string("names beginning with ") + kRestructurePrefix +
           " are kept for the engine's temporary files";
  }
  return "";
}

bool IsValidTableName(std::string_view name) {
  return WhyInvalidTableName(name, true).empty();
}

std::string TableFileName(const std::string& name) {
  const std::string why = WhyInvalidTableName(name, false);
  if (!why.empty()) InvalidTableName(name, why);
  // A bare "orders" becomes "orders.DB"; a name that has its extension keeps its spelling,
  // "orders.db" included.
  return name.rfind('.') == std::string::npos ? name + "." + kTableExtension : name;
}

std::string NewTableFileName(const std::string& name) {
  const std::string why = WhyInvalidTableName(name, true);
  if (!why.empty()) InvalidTableName(name, why);
  return TableFileName(name);
}

bool SameFileName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;  // case pairs have the same length
  if (a == b) return true;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (NextFolded(a, &i) != NextFolded(b, &j)) return false;
  }
  return i == a.size() && j == b.size();
}

// Uses the folding of SameFileName, so names which that function calls equal give equal strings
// here.
std::u32string FoldedFileName(std::string_view name) {
  std::u32string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) out.push_back(NextFolded(name, &i));
  return out;
}

// The dot must follow the base directly, so "ORDERS2.DB" does not match ORDERS. "ORDERS.DB.tmp"
// does match, and callers must sort out the kind themselves.
bool StartsWithBase(std::string_view name, std::string_view base) {
  return name.size() > base.size() && name[base.size()] == '.' &&
         SameFileName(name.substr(0, base.size()), base);
}

// Removes the last extension only: "ORDERS.DB.tmp" gives "ORDERS.DB". A name without a dot comes
// back whole, which EntriesLike relies on.
std::string BaseOf(const std::string& file) {
  return file.substr(0, file.rfind('.'));
}

std::string ExtensionOf(const std::string& file) {
  size_t dot = file.rfind('.');
  return dot == std::string::npos ? "" : file.substr(dot + 1);
}

std::string WithExtension(const std::string& name, const std::string& ext) {
  size_t dot = name.rfind('.');
  // The first letter of the old extension decides the case of the new one: "orders.db" with PX
  // gives "orders.px".
  bool lower = dot != std::string::npos && dot + 1 < name.size() && name[dot + 1] >= 'a' &&
               name[dot + 1] <= 'z';
  std::string e = ext;
  if (lower) {
    for (char& c : e) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return BaseOf(name) + "." + e;
}

std::string JournalFileName(const std::string& base) {
  return base + "." + kJournalExtension;
}

// Keeps the original extension, so the backups of ORDERS.DB and ORDERS.PX have different names.
std::string JournalBackupName(const std::string& file) {
  return file + kJournalBackupSuffix;
}

std::string RestructurePlanName(const std::string& base) {
  return base + "." + kRestructurePlanExtension;
}

std::string SortRunsName(const std::string& base) {
  return base + "." + kSortRunsExtension;
}

std::string RestructureBase(const std::string& base) {
  return kRestructurePrefix + base;
}

std::string TemporaryName(const std::string& file) {
  return file + kTemporarySuffix;
}

std::string IndexFileName(const std::string& base, int field_number) {
  char ext[8];
  // Field 10 gives X0A. The mask holds the extension to three characters, and numbers 1 to 255 are
  // read back unchanged by ParseExtension.
  std::snprintf(ext, sizeof ext, "X%02X", field_number & 0xFF);
  return base + "." + ext;
}

std::string CompositeIndexFileName(const std::string& base, int number) {
  // sizeof counts the terminating NUL, hence the - 1: numbers run from 0 to 35. Outside that range
  // the result is empty, which a caller must check before using it as a file name.
  if (number < 0 || number >= static_cast<int>(sizeof kCompositeDigits) - 1) return "";
  return base + ".XG" + kCompositeDigits[number];
}

std::string IndexTreeFileName(const std::string& rows_file) {
  std::string y = rows_file;
  size_t dot = y.rfind('.');
  // Changes one letter and keeps its case: X0A becomes Y0A, xg1 becomes yg1.
  if (dot != std::string::npos && dot + 1 < y.size()) y[dot + 1] = y[dot + 1] == 'x' ? 'y' : 'Y';
  return y;
}

bool IsJournalBackupOf(const std::string& file, const std::string& base) {
  ParsedFileName p;
  return ParseFileName(file, &p) && p.kind == FileKind::kJournalBackup &&
         SameFileName(p.base, base);
}

std::vector<std::string> ListFamily(Env* env, const std::string& dir, const std::string& base) {
  return ListFamily(env->ListDirFamily(dir, base), base);
}

// Takes a listing already read, so a caller can put several questions to one directory read.
std::vector<std::string> ListFamily(const std::vector<std::string>& entries,
                                    const std::string& base) {
  std::vector<std::string> out;
  for (const std::string& e : entries) {
    ParsedFileName p;
    if (StartsWithBase(e, base) && ParseFileName(e, &p) && IsFamilyKind(p.kind) &&
        SameFileName(p.base, base)) {
      out.push_back(e);
    }
  }
  return out;
}

std::vector<std::string> ListIndexRowsFiles(Env* env, const std::string& dir,
                                            const std::string& base) {
  return ListIndexRowsFiles(env->ListDirFamily(dir, base), base);
}

std::vector<std::string> ListIndexRowsFiles(const std::vector<std::string>& entries,
                                            const std::string& base) {
  std::vector<std::string> out;
  for (const std::string& e : ListFamily(entries, base)) {
    ParsedFileName p;
    if (ParseFileName(e, &p) && p.kind == FileKind::kIndexRows) out.push_back(e);
  }
  // Sorted by bytes so that the result does not depend on directory order; X03 comes before X0A,
  // and that before XG0.
  std::sort(out.begin(), out.end());
  return out;
}

// Joins the entries of the table with those of its restructure copy, whose base has the reserved
// prefix. Unlike ListFamily it does not filter by kind.
std::vector<std::string> ListFamilyEntries(Env* env, const std::string& dir,
                                           const std::string& base) {
  std::vector<std::string> out = env->ListDirFamily(dir, base);
  std::vector<std::string> temp = env->ListDirFamily(dir, RestructureBase(base));
  out.insert(out.end(), std::make_move_iterator(temp.begin()), std::make_move_iterator(temp.end()));
  return out;
}

std::vector<std::string> ListTables(Env* env, const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& e : env->ListDir(dir)) {
    // IsValidTableName also accepts a bare name, so the extension is tested as well. It refuses
    // the reserved prefix, which hides the engine's temporary tables from the list.
    if (IsValidTableName(e) && SameAscii(ExtensionOf(e), kTableExtension)) out.push_back(e);
  }
  return out;
}

std::vector<std::string> EntriesLike(Env* env, const std::string& dir, const std::string& name) {
  // A name without a dot has no base to narrow the search by, so the whole directory is read.
  return BaseOf(name) == name ? env->ListDir(dir) : env->ListDirFamily(dir, BaseOf(name));
}

std::string FindTableFile(Env* env, const std::string& dir, const std::string& name) {
  // The exact spelling wins over names that differ in case, and spares reading the directory.
  if (env->FileExists(JoinPath(dir, name))) return name;
  if (!env->DirectoryExists(dir)) return "";
  for (const std::string& entry : EntriesLike(env, dir, name)) {
    // Returns the directory's spelling, not the caller's. If several entries differ only in case,
    // the first one listed is taken.
    if (SameFileName(entry, name) && env->FileExists(JoinPath(dir, entry))) return entry;
  }
  return "";
}

}  // namespace pdx
