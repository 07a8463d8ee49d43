/*
 * Converts between a full vector and one without the listed rows by copying the runs between those
 * rows as blocks. Both directions validate the list first, then walk it once with a cursor at the
 * first full row not yet handled. This single pass relies on the list being strictly ascending.
 */
#include "Halden/insertRows.h"

#include <algorithm>

#include "Core/ErrorHandling.h"

namespace {

// The list must name distinct rows in order: anything else would make the
// copies below read or write past one of the two vectors.
void checkRows(int mFull, int numFixedRows, const int* fixedRows, int oneIndexed) {
  ORVANE_CHECK(mFull >= 0 && numFixedRows >= 0 && numFixedRows <= mFull,
               "Error: cannot leave out {} of {} rows.", numFixedRows, mFull);
  ORVANE_CHECK(numFixedRows == 0 || fixedRows != nullptr, "Error: no list of {} rows given.", numFixedRows);
  for (int i = 0; i < numFixedRows; ++i) {
    // Widened before subtracting, so that the smallest int minus 1 cannot overflow ahead of the
    // range check.
    const long long index = static_cast<long long>(fixedRows[i]) - oneIndexed;
    ORVANE_CHECK(index >= 0 && index < mFull, "Error: invalid index {} specified.", index + 1);
    ORVANE_CHECK(i == 0 || fixedRows[i] > fixedRows[i - 1],
                 "Error: rows must be listed in strictly ascending order; index {} follows {}.", index + 1,
                 static_cast<long long>(fixedRows[i - 1]) - oneIndexed + 1);
  }
}

}  // namespace

void InsertRows(int mFull, const double* xConstrained, double* x, int numFixedRows, const int* fixedRows,
                int oneIndexed) {
  checkRows(mFull, numFixedRows, fixedRows, oneIndexed);
  int target = 0;
  // With mFull = 5 and zero-based rows 1 and 3, this copies x[0], zeroes x[1], copies x[2] and
  // zeroes x[3]; the final copy fills x[4].
  for (int i = 0; i < numFixedRows; ++i) {
    const int index = fixedRows[i] - oneIndexed;
    std::copy_n(xConstrained, index - target, x + target);
    xConstrained += index - target;
    x[index] = 0.0;
    target = index + 1;
  }
  // Copies the run after the last listed row, or the whole vector when the list is empty.
  std::copy(xConstrained, xConstrained + (mFull - target), x + target);
}

void RemoveRows(int mFull, double* xConstrained, const double* x, int numFixedRows, const int* fixedRows,
                int oneIndexed) {
  checkRows(mFull, numFixedRows, fixedRows, oneIndexed);
  int source = 0;
  for (int i = 0; i < numFixedRows; ++i) {
    const int index = fixedRows[i] - oneIndexed;
    // std::copy returns the end of what it wrote, which is where the next run continues; adjacent
    // listed rows give an empty run.
    xConstrained = std::copy(x + source, x + index, xConstrained);
    source = index + 1;
  }
  std::copy(x + source, x + mFull, xConstrained);
}
