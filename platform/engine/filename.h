// The names of a table family's files: what each kind is called, how a
// name is taken apart, and which names a directory holds for one table.
// Every part of the program that builds or reads such a name asks here.
//
// A table BASE of a directory is the family
//   BASE.DB             its records
//   BASE.PX             its primary index (keyed tables)
//   BASE.MB             its BLOB values (tables with BLOB fields)
//   BASE.Xnn  BASE.Ynn  the secondary index on field nn (two hex digits)
//   BASE.XGn  BASE.YGn  named or composite secondary index n (0-9, A-Z)
// and, while the engine changes it,
//   BASE.~JN            the journal of a batch being written
//   BASE.EXT.~JB        an old family file a batch kept until it commits
//   BASE.~RS            the plan of a restructure being put in place
//   BASE.~SR            the sorted runs of an index being built in bounded memory
//   __rs_BASE.EXT       the new family a restructure writes beside the old
//   NAME.tmp            any file being written whole before its rename
// and once per directory
//   ALTERING.~AL        the record of an alteration in several steps
//
// Names rule (the same for every door, SQL, the engine shell, the window):
//   1. A table is named BASE or BASE.DB; the extension is matched without
//      regard to case and added when missing ("books" is books.DB).
//   2. BASE is not empty, holds no dot, no "/" or "\", no control
//      character, and does not begin with "__rs_" (the engine's own names
//      for a restructure's files: a table so named would be taken for them).
//   3. Names are UTF-8, as the file system keeps them; two names are the
//      same file when they are equal without regard to the case of Latin and
//      Cyrillic letters ("books.DB" is BOOKS.db, "книги" is КНИГИ).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/env.h"

namespace pdx {

enum class FileKind {
  kTable,            // BASE.DB
  kPrimaryIndex,     // BASE.PX
  kBlobs,            // BASE.MB
  kIndexRows,        // BASE.Xnn, BASE.XGn
  kIndexTree,        // BASE.Ynn, BASE.YGn
  kJournal,          // BASE.~JN
  kJournalBackup,    // BASE.EXT.~JB
  kRestructurePlan,  // BASE.~RS
  kSortRuns,         // BASE.~SR
  kTemporary,        // NAME.tmp
  kAlterationRecord  // ALTERING.~AL
};

// A name taken apart.  `base` and `extension` are spelled as in the name;
// for a kJournalBackup or kTemporary, `extension` is that of the file it
// stands for ("BOOKS.X02.tmp": base BOOKS, extension X02).
struct ParsedFileName {
  FileKind kind = FileKind::kTable;
  std::string base;
  std::string extension;
  // kIndexRows/kIndexTree: the "G" kind (named or composite index).
  bool composite = false;
  // kIndexRows/kIndexTree: nn of Xnn (a field number), n of XGn (0-35).
  int index_number = 0;
};

inline constexpr char kAlterationRecordFile[] = "ALTERING.~AL";
// The prefix of the bases of a restructure's new family.
inline constexpr char kRestructurePrefix[] = "__rs_";

// Takes `name` apart; false when it is no name of a table family (the
// family's own names with a BASE the rule above refuses are none either).
bool ParseFileName(std::string_view name, ParsedFileName* out);

// Why `name` is no table name (rules 1 and 2), "" when it is one; the
// restructure prefix is refused only for a `new_table`.
std::string WhyInvalidTableName(std::string_view name, bool new_table);
// Whether `name` is a valid name for a new table.
bool IsValidTableName(std::string_view name);
// The file the table `name` is kept in (rule 1: "books" -> "books.DB").
// Raises EngineError(kInvalid) "invalid table name "X": why" for a name
// rule 2 refuses; names with the restructure prefix pass, as the engine
// opens its own temporary tables by them.
std::string TableFileName(const std::string& name);
// The same for a table to be created by a user (SQL, the engine shell): the
// restructure prefix is refused too.
std::string NewTableFileName(const std::string& name);

// Whether two file names are the same file (rule 3).
bool SameFileName(std::string_view a, std::string_view b);

// `name` folded so that two names are the same file (SameFileName) exactly
// when their folded forms are equal: a key for a map of names.
std::u32string FoldedFileName(std::string_view name);

// Whether `name` begins with `base` (without regard to case) and a dot: a
// test a file of the family `base` passes, which takes no parse (a directory
// holds the files of every table, and is read through for each).
bool StartsWithBase(std::string_view name, std::string_view base);

// The base of a family file ("BOOKS.X02" -> "BOOKS"), the name up to its
// last dot; the name itself when it has none.
std::string BaseOf(const std::string& file);
// The extension of a file name, without its dot ("" when none).
std::string ExtensionOf(const std::string& file);

// The name with its extension replaced (BOOKS.DB -> BOOKS.MB); the new
// extension takes the case of the old one's first letter.
std::string WithExtension(const std::string& name, const std::string& ext);

// Names of the files of the family of table base `base`.
std::string JournalFileName(const std::string& base);      // BASE.~JN
std::string JournalBackupName(const std::string& file);    // BASE.EXT.~JB
std::string RestructurePlanName(const std::string& base);  // BASE.~RS
std::string SortRunsName(const std::string& base);         // BASE.~SR
std::string RestructureBase(const std::string& base);      // __rs_BASE
std::string TemporaryName(const std::string& file);        // FILE.tmp
// BASE.Xnn for the index on field `field_number` (1-based), in capitals.
std::string IndexFileName(const std::string& base, int field_number);
// BASE.XGn for named index number `number` (0 to 35); "" past the last.
std::string CompositeIndexFileName(const std::string& base, int number);
// The tree file of an index's rows file: X becomes Y, in the same case.
std::string IndexTreeFileName(const std::string& rows_file);

// Whether `file` is an old file a batch of table `base` kept (BASE.EXT.~JB).
bool IsJournalBackupOf(const std::string& file, const std::string& base);

// Entries of `dir` in the family of table base `base`: its .DB, .PX, .MB
// and index files, as the directory spells them, in no set order.
std::vector<std::string> ListFamily(Env* env, const std::string& dir, const std::string& base);
// The rows files (.Xnn, .XGn) of table base `base`, sorted by name.
std::vector<std::string> ListIndexRowsFiles(Env* env, const std::string& dir,
                                            const std::string& base);
// The same from the entries of a directory as ListDir gives them, for a
// caller that lists it once for several questions (each listing reads the
// whole directory, whose size grows with the number of tables).
std::vector<std::string> ListFamily(const std::vector<std::string>& entries,
                                    const std::string& base);
std::vector<std::string> ListIndexRowsFiles(const std::vector<std::string>& entries,
                                            const std::string& base);
// Every entry of `dir` that begins with `base` or with its restructure base
// and a dot, whatever its kind (journals, plans, leftovers too): all that
// an open, a rewrite or a recovery of the table looks for in the directory,
// without reading the rest of it (Env::ListDirFamily).
std::vector<std::string> ListFamilyEntries(Env* env, const std::string& dir,
                                           const std::string& base);
// The entries of `dir` that may be `name` without regard to case: those of
// its family when it has a dot (a family's question reads no more of the
// directory), else all.
std::vector<std::string> EntriesLike(Env* env, const std::string& dir, const std::string& name);
// The file of `name` in `dir` (spelled as the directory spells it), or empty.
std::string FindTableFile(Env* env, const std::string& dir, const std::string& name);
// The tables of `dir`: every entry that is a valid table's .DB file, save
// the new families of restructures.
std::vector<std::string> ListTables(Env* env, const std::string& dir);

}  // namespace pdx
