// The record of an alteration of a table that a program carries out in
// several steps (copies of the table's files, a restructure, values carried
// over, keys and indexes built again): steps that are each safe on their own
// but together are not one change.  While the record exists the table may
// hold neither its old nor its new content, and the copies it names hold
// the old table whole; the program that wrote it finishes or undoes the
// alteration at its next run, and other programs (the engine shell's check)
// report the table as an unfinished alteration instead of a damaged one.
//
// One record per directory, in the file kAlterationRecordFile, written
// whole or not at all (a temporary file, synced, renamed into place, the
// directory synced).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/env.h"
#include "platform/engine/filename.h"

namespace pdx {

struct AlterationRecord {
  std::string table;   // the table's file name, as the directory spells it
  std::string step;    // how far the alteration came, in the writer's words
  std::string advice;  // what to do to finish it, for the user
  // The table's entries and their copies: (entry, copy), both file names in
  // the same directory.
  std::vector<std::pair<std::string, std::string>> copies;
};

// Replaces the directory's record.  The record comes back open, under an
// exclusive lock taken before it took the record's name: the writer keeps
// it while the alteration runs, so that another program can tell an
// alteration in progress from one a crash cut short (the lock dies with
// the process).
std::unique_ptr<File> WriteAlterationRecord(Env* env, const std::string& dir,
                                            const AlterationRecord& record);
// Whether a program that runs holds the directory's record (its
// alteration is in progress, not cut short).
bool AlterationInProgress(Env* env, const std::string& dir);
// The directory's record, if there is one.  Raises kCorrupt for a file that
// is not a record.
std::optional<AlterationRecord> ReadAlterationRecord(Env* env, const std::string& dir);
// Removes the record (and a temporary one a cut-short write left); the
// directory is synced.
void RemoveAlterationRecord(Env* env, const std::string& dir);

// The sentence the engine shell prints for a table under an unfinished
// alteration: what happened and what to do.
std::string DescribeUnfinishedAlteration(const AlterationRecord& record);

}  // namespace pdx
