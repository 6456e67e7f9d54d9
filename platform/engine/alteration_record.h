// The record of an alteration of a table that a program carries out in
// several steps (copies of the table's files, a restructure, values carried
// over, keys and indexes built again): steps that are each safe on their own
// but together are not one change.  While the record exists the table may
// hold neither its old nor its new content, and the copies it names hold
// the old table whole; the program that wrote it finishes or undoes the
// alteration at its next run.  Until then no other program reads the table
// as if it were whole: opening it (Table::Open) is refused, as "busy" while
// the writer runs, as an unfinished alteration once it has died.
//
// One record per directory, in the file kAlterationRecordFile, written
// whole or not at all (a temporary file, synced, renamed into place, the
// directory synced).  Its text, in lines of fields separated by tabs:
//
//   pdx alteration record 2
//   table   TABLE                      the table's file name
//   holder  TEXT                       the program that wrote it (Env::Identity)
//   step    TEXT                       how far the alteration came
//   advice  TEXT                       what to do to finish it
//   copy    ENTRY  COPY  SIZE  SUM     one per file of the table: its copy's
//                                      size and checksum (16 hex digits) when taken
//   end     SUM                        checksum of every byte before this line
//
// A record of the earlier form (no first line, "copy ENTRY COPY", a bare
// "end") is still read, with its copies marked as not verifiable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/filename.h"

namespace pdx {

// A file's size and a 64-bit checksum of its bytes: enough to tell a copy
// that was cut, garbled or replaced from the one that was taken.
struct FileDigest {
  uint64_t size = 0;
  uint64_t sum = 0;
  bool operator==(const FileDigest&) const = default;
};

// The digest of the file `path`, read whole.
FileDigest DigestFile(Env* env, const std::string& path);

struct AlterationCopy {
  std::string entry;  // a file of the table's family
  std::string copy;   // its copy, in the same directory
  // The copy's digest when it was taken; none in a record of the earlier
  // form, which kept no digests.
  std::optional<FileDigest> digest = std::nullopt;
};

struct AlterationRecord {
  std::string table;   // the table's file name, as the directory spells it
  std::string step;    // how far the alteration came, in the writer's words
  std::string advice;  // what to do to finish it, for the user
  std::vector<AlterationCopy> copies;
  // The program that wrote the record (set by WriteAlterationRecord).
  std::string holder = "";
};

// Replaces the directory's record.  The record comes back open, under an
// exclusive lock taken before it took the record's name: the writer keeps
// it while the alteration runs, so that another program can tell an
// alteration in progress from one a crash cut short (the lock dies with
// the process).  While it is kept, this program's own opens of the table
// are not refused.
std::unique_ptr<File> WriteAlterationRecord(Env* env, const std::string& dir,
                                            const AlterationRecord& record);
// Whether a program that runs holds the directory's record (its
// alteration is in progress, not cut short).  The record need not be
// readable.
bool AlterationInProgress(Env* env, const std::string& dir);
// The directory's record, if there is one.  Raises kCorrupt for a file that
// is not a whole record (its message says what is wrong with it).
std::optional<AlterationRecord> ReadAlterationRecord(Env* env, const std::string& dir);
// Takes over the directory's record of an alteration whose writer died,
// so that this program alone finishes or undoes it: the record is locked
// exclusive (in `held`, for as long as that lives: others then find the
// table busy, and a second taker is refused), and only then read, after
// making sure that its name still leads to the file locked (another program
// may have finished the alteration meanwhile and removed the record, or
// replaced it with one of its own: that one is taken instead).  None when
// there is no record any more.  Raises kBusy when a program that runs holds
// the record, kCorrupt for a damaged one.
std::optional<AlterationRecord> TakeAlterationRecord(Env* env, const std::string& dir,
                                                     std::unique_ptr<File>* held);
// Removes the record (and a temporary one a cut-short write left); the
// directory is synced.
void RemoveAlterationRecord(Env* env, const std::string& dir);

// What is wrong with the copies of `record` that would put its table back:
// one phrase per copy that is missing (and whose entry does not hold what
// it held: a put-back cut short renames the copies over their entries),
// cut, garbled or unreadable, or that a record of the earlier form cannot
// vouch for.  Empty when every copy is as it was taken.  Reads every copy.
std::vector<std::string> UntrustedCopies(Env* env, const std::string& dir,
                                         const AlterationRecord& record);

// The sentence for a table under an unfinished alteration: what happened
// and what to do.
std::string DescribeUnfinishedAlteration(const AlterationRecord& record);
// The sentence for a table that a program that runs is altering, naming
// it where the record does.
std::string DescribeAlterationInProgress(const std::string& file, const AlterationRecord& record);

// Raises when the table `file` of `dir` must not be read as it stands: an
// alteration of it is on record (kBusy while its writer runs, kInvalid
// once it has died), or the record cannot be read (then any table of the
// directory may be the one).  Nothing is raised while this program holds
// the record.  Costs one look for the record when there is none.
void RefuseUnderAlteration(Env* env, const std::string& dir, const std::string& file);

}  // namespace pdx
