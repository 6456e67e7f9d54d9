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

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/env.h"

namespace pdx {

inline constexpr char kAlterationRecordFile[] = "ALTERING.~AL";

struct AlterationRecord {
  std::string table;  // the table's file name, as the directory spells it
  std::string step;   // how far the alteration came, in the writer's words
  std::string advice;  // what to do to finish it, for the user
  // The table's entries and their copies: (entry, copy), both file names in
  // the same directory.
  std::vector<std::pair<std::string, std::string>> copies;
};

// Replaces the directory's record.
void WriteAlterationRecord(Env* env, const std::string& dir, const AlterationRecord& record);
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
