/*
 * Keeps a partition of the integers 0 to n-1 in one array: UnionSet links the roots that FindSet
 * returns, and FindSet flattens the paths it walks.
 */
#include "Halden/objMesh-disjointSet.h"

#include "Core/ErrorHandling.h"

DisjointSet::DisjointSet(int n) { Resize(n); }

void DisjointSet::Resize(int n) {
  ORVANE_CHECK(n >= 0, "Error in DisjointSet::Resize(int num): problem scale cannot be negtive.");
  count_ = n;
  // Singletons from the start, so that a structure that was never reset still
  // has parents inside the array.
  parent_.assign(static_cast<std::size_t>(n), -1);
}

void DisjointSet::ResetSets() { parent_.assign(static_cast<std::size_t>(count_), -1); }

int DisjointSet::FindSet(int x) {
  ORVANE_CHECK(x >= 0 && x < count_, "Error in DisjointSet::FindSet(int x): the x value is illegal.");
  int root = x;
  while (parent_[root] >= 0) root = parent_[root];
  // This second pass needs the root found above and saves each parent before overwriting it, or
  // the rest of the path would be lost.
  while (x != root) {
    const int next = parent_[x];
    parent_[x] = root;
    x = next;
  }
  return root;
}

void DisjointSet::UnionSet(int x, int y) {
  ORVANE_CHECK(x >= 0 && x < count_,
               "Error in DisjointSet::UnionSet(int x, int y): the x value is illegal.");
  ORVANE_CHECK(y >= 0 && y < count_,
               "Error in DisjointSet::UnionSet(int x, int y): the y value is illegal.");
  const int rx = FindSet(x);
  const int ry = FindSet(y);
  if (rx == ry) return;
  if (parent_[rx] < parent_[ry]) {  // rx's set is strictly larger
    // Sizes are stored negated: with -5 at rx and -2 at ry, rx becomes -7 and ry then points at
    // rx.
    parent_[rx] += parent_[ry];
    parent_[ry] = rx;
  } else {
    parent_[ry] += parent_[rx];
    parent_[rx] = ry;
  }
}
