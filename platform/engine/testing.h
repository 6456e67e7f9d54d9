// Settings for tests of any layer that must reach the format's limits with
// small tables.  Nothing else changes them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdx {

// The most blocks a file of a table family is written with and sized for:
// the format's 65535 unless lowered here, so that a file outgrows its
// blocks with a few hundred rows instead of millions.
void SetBlockLimit(uint32_t blocks);
// Puts the format's own limit back.
void ResetBlockLimit();

// The memory an index build sorts its rows in before it spills sorted runs
// to a file beside the table: 32 MB unless lowered here, so that a table of
// a few hundred records is sorted in several runs and merged.
void SetSortBudget(size_t bytes);
// Puts the default budget back.
void ResetSortBudget();

// The tables a program verified sound are walked again only when their
// files changed, and only tables of at least 1 MB whose files' times are
// older than their verification by the file system's step are noted.  Set
// here (a settle time below 0: the file system's step) so that a test's
// small table, just written, is noted; the notes are dropped.
void SetSoundMemoLimits(uint64_t smallest_bytes, int64_t settle_ns);
// Puts the defaults back (and drops the notes).
void ResetSoundMemoLimits();

}  // namespace pdx
