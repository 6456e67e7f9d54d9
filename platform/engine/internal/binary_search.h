// Binary search over positions, for the engine's sorted runs (the first keys
// of a table's blocks, the records of one block, an index's directory).
#pragma once

namespace pdx {

// The first position in [lo, hi) at which `before(position)` is false, or
// hi.  `before` must hold for a leading part of the range and not after it
// (as "the entry sorts before the probe" does over a sorted run).
template <typename Int, typename Before>
Int PartitionPoint(Int lo, Int hi, Before before) {
  while (lo < hi) {
    const Int mid = lo + (hi - lo) / 2;
    if (before(mid)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace pdx
