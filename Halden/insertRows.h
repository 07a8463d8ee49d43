#pragma once
// Moving vectors between a full numbering and one with some rows left out
// (fixed degrees of freedom).

/// Expands xConstrained (mFull - numFixedRows values) into x (mFull values)
/// with 0 at the listed rows. The list is strictly ascending; oneIndexed (0 or
/// 1) is subtracted from each entry. A bad list raises a check failure before
/// x is written: "Error: invalid index <1-based row> specified." for a row
/// outside 0..mFull-1.
void InsertRows(int mFull, const double* xConstrained, double* x, int numFixedRows, const int* fixedRows,
                int oneIndexed);

/// The inverse of InsertRows: copies x (mFull values) to xConstrained,
/// skipping the listed rows.
void RemoveRows(int mFull, double* xConstrained, const double* x, int numFixedRows, const int* fixedRows,
                int oneIndexed);
