/*
 * Builds vertex coupling patterns with a two-pass parallel bucket fill and one shared compression
 * step. The first pass checks indices and counts the raw neighbours each vertex will receive; a
 * prefix sum turns the counts into bucket starts; the second pass reserves slots with atomic adds
 * and writes the neighbours; assembleRows then sorts, deduplicates and packs the buckets. Both
 * passes must add the same amounts per vertex, or buckets would overlap. Bad indices are recorded
 * inside the loops and raised between the passes, so the fill can index without checks.
 */
#include "Halden/elementTopology.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include <tbb/parallel_sort.h>
#include <tbb/task_group.h>

#include "Core/ErrorHandling.h"
#include "Core/ParallelPrefixSum.h"
#include "Halden/parallelLoops.h"

using Halden::forEachIndex;
using Halden::LowestIndex;
using Halden::SparseMatrix;
using Orvane::narrow;
using Orvane::PrimitiveArray;

namespace {

// Reserves `amount` slots of a shared counter; returns the first.
int fetchAdd(int& counter, int amount) { return __atomic_fetch_add(&counter, amount, __ATOMIC_RELAXED); }

bool inRange(int v, int n) { return v >= 0 && v < n; }

[[noreturn]] void throwBadElement(const char* kind, int element, int vertex, int numVertices) {
  Orvane::throwCheckFailure("vertex index in range",
                            Orvane::formatCheckMessage("{} {} has vertex index {}, but there are {} vertices", kind,
                                                       element, vertex, numVertices));
}

// Runs on the calling thread after the loop has ended. The loop keeps just the element number, so
// the corners are scanned again to name the first bad index.
template <int K>
void checkElements(const LowestIndex& fault, const char* kind, const int* elements, int numVertices) {
  if (!fault.Any()) return;
  const int e = fault.Get();
  for (int k = 0; k < K; ++k) {
    const int v = elements[K * static_cast<std::int64_t>(e) + k];
    if (!inRange(v, numVertices)) throwBadElement(kind, e, v, numVertices);
  }
}

// bounds: numVertices + 2 counters, counts added at v + 2.
PrimitiveArray<int> newBounds(int numVertices) {
  return PrimitiveArray<int>(static_cast<std::uint64_t>(numVertices) + 2, 0);
}

// After the prefix sum bounds[v + 1] is the start of bucket v; reserving
// slots there leaves bounds[v] and bounds[v + 1] as the start and end of
// bucket v once every slot is filled.
void sumCounts(PrimitiveArray<int>& bounds, int numVertices) {
  // Counts 2, 0, 3 are stored as {0, 0, 2, 0, 3} and summed to {0, 0, 2, 2, 5}; filling moves the
  // starts on to {0, 2, 2, 5, 5}, so bucket 1 is empty and bucket 2 is [2, 5).
  Orvane::parallelPrefixSum(bounds.data() + 2, numVertices);
}

// Sorts and deduplicates every bucket and assembles the compressed rows.
SparseMatrix assembleRows(int numVertices, const PrimitiveArray<int>& bounds, PrimitiveArray<int>& raw) {
  PrimitiveArray<int> rowOffsets(static_cast<std::uint64_t>(numVertices) + 1);
  rowOffsets[0] = 0;
  forEachIndex(numVertices, [&](int v) {
    int* begin = raw.data() + bounds[static_cast<std::size_t>(v)];
    int* end = raw.data() + bounds[static_cast<std::size_t>(v) + 1];
    // The parallel fill leaves a bucket in an order that depends on scheduling; the sort removes
    // that and brings duplicates together. The unique length goes one place up, ready for the
    // prefix sum.
    tbb::parallel_sort(begin, end);
    rowOffsets[static_cast<std::size_t>(v) + 1] = static_cast<int>(std::unique(begin, end) - begin);
  });
  Orvane::parallelPrefixSum(rowOffsets.data() + 1, numVertices);
  const std::uint64_t numEntries = static_cast<std::uint64_t>(rowOffsets[static_cast<std::size_t>(numVertices)]);
  PrimitiveArray<int> columns(numEntries);
  forEachIndex(numVertices, [&](int v) {
    const int start = rowOffsets[static_cast<std::size_t>(v)];
    const int length = rowOffsets[static_cast<std::size_t>(v) + 1] - start;
    std::copy_n(raw.data() + bounds[static_cast<std::size_t>(v)], length, columns.data() + start);
  });
  PrimitiveArray<double> values(numEntries, 1.0);
  return SparseMatrix(numVertices, numVertices, std::move(rowOffsets), std::move(columns), std::move(values));
}

// Every element couples all K of its corners with each other.
template <int K>
SparseMatrix elementTopology(int numVertices, std::size_t count, const int* elements, const char* kind) {
  const int numElements = narrow<int>(count);
  ORVANE_CHECK(numVertices >= 0, "Vertex count {} is negative", numVertices);
  if (numVertices == 0) return SparseMatrix();
  // The product is formed in 64 bits and narrowed before counting starts. It equals the sum of all
  // the counts, so no int counter can overflow: with K = 4 the limit is 134217727 elements.
  const int rawSize = narrow<int>(static_cast<std::int64_t>(K) * K * numElements);
  PrimitiveArray<int> bounds = newBounds(numVertices);
  LowestIndex fault;
  forEachIndex(numElements, [&](int e) {
    const int* element = elements + static_cast<std::int64_t>(K) * e;
    // The whole element is checked before any count is added, since an index out of range would
    // write outside bounds.
    for (int k = 0; k < K; ++k) {
      if (!inRange(element[k], numVertices)) {
        fault.Report(e);
        return;
      }
    }
    for (int k = 0; k < K; ++k) fetchAdd(bounds[static_cast<std::size_t>(element[k]) + 2], K);
  });
  checkElements<K>(fault, kind, elements, numVertices);
  sumCounts(bounds, numVertices);
  PrimitiveArray<int> raw(static_cast<std::uint64_t>(rawSize));
  forEachIndex(numElements, [&](int e) {
    const int* element = elements + static_cast<std::int64_t>(K) * e;
    for (int k = 0; k < K; ++k) {
      // One add reserves K adjacent slots, so threads never write the same part of raw and the
      // copy needs no lock. The copied corners include the vertex itself, which gives the diagonal
      // entry.
      const int slot = fetchAdd(bounds[static_cast<std::size_t>(element[k]) + 1], K);
      std::copy_n(element, K, raw.data() + slot);
    }
  });
  return assembleRows(numVertices, bounds, raw);
}

}  // namespace

SparseMatrix createElementTopology(int numVertices, std::size_t numTriangles, const int* triangles) {
  return elementTopology<3>(numVertices, numTriangles, triangles, "Triangle");
}

SparseMatrix createTetElementTopology(int numVertices, std::size_t numTets, const int* tets) {
  return elementTopology<4>(numVertices, numTets, tets, "Tetrahedron");
}

SparseMatrix createEmbeddedTriangleTopology(int numVertices, std::size_t numTriangles, const int* triangles,
                                            std::size_t numEmbeddings, const int* embeddings) {
  const int count = narrow<int>(numTriangles);
  ORVANE_CHECK(numVertices >= 0, "Vertex count {} is negative", numVertices);
  if (count == 0) return SparseMatrix();
  // The clamp keeps the signed count from turning negative, which would make cornerValid reject
  // every corner.
  const std::int64_t embeddingCount = static_cast<std::int64_t>(std::min<std::size_t>(numEmbeddings, INT64_MAX));
  const int expandedSize = narrow<int>(12 * static_cast<std::int64_t>(count));
  // Three corners of 4 vertices make 12 occurrences, and each receives all 12 as neighbours: 144
  // raw entries per triangle.
  const int rawSize = narrow<int>(144 * static_cast<std::int64_t>(count));
  PrimitiveArray<int> bounds = newBounds(numVertices);
  PrimitiveArray<int> expanded(static_cast<std::uint64_t>(expandedSize));
  auto cornerValid = [&](int corner) { return corner >= 0 && corner < embeddingCount; };
  LowestIndex fault;
  forEachIndex(count, [&](int t) {
    const int* triangle = triangles + 3 * static_cast<std::int64_t>(t);
    for (int i = 0; i < 3; ++i) {
      if (!cornerValid(triangle[i])) {
        fault.Report(t);
        return;
      }
      const int* record = embeddings + 4 * static_cast<std::int64_t>(triangle[i]);
      for (int j = 0; j < 4; ++j) {
        if (!inRange(record[j], numVertices)) {
          fault.Report(t);
          return;
        }
      }
    }
    for (int i = 0; i < 3; ++i) {
      const int* record = embeddings + 4 * static_cast<std::int64_t>(triangle[i]);
      for (int j = 0; j < 4; ++j) {
        fetchAdd(bounds[static_cast<std::size_t>(record[j]) + 2], 12);
        // Keeps the resolved vertices so that the fill need not go through embeddings again;
        // triangle 2, corner 1, vertex 3 lands at 24 + 4 + 3 = 31.
        expanded[12 * static_cast<std::size_t>(t) + 4 * static_cast<std::size_t>(i) + static_cast<std::size_t>(j)] =
            record[j];
      }
    }
  });
  if (fault.Any()) {
    const int t = fault.Get();
    // Repeats the checks in the loop's order, so the first one that fails is the one that made the
    // loop report this triangle.
    for (int i = 0; i < 3; ++i) {
      const int corner = triangles[3 * static_cast<std::int64_t>(t) + i];
      ORVANE_CHECK(cornerValid(corner), "Triangle {} has corner {}, but there are {} embedded points", t, corner,
                   numEmbeddings);
      for (int j = 0; j < 4; ++j) {
        const int v = embeddings[4 * static_cast<std::int64_t>(corner) + j];
        ORVANE_CHECK(inRange(v, numVertices), "Embedded point {} has vertex index {}, but there are {} vertices",
                     corner, v, numVertices);
      }
    }
  }
  sumCounts(bounds, numVertices);
  PrimitiveArray<int> raw(static_cast<std::uint64_t>(rawSize));
  forEachIndex(count, [&](int t) {
    const int* list = expanded.data() + 12 * static_cast<std::int64_t>(t);
    for (int i = 0; i < 12; ++i) {
      // Corners embedded in the same tetrahedron repeat vertices in the list. Each repeat was
      // counted as 12 and takes its own 12 slots here; assembleRows removes the copies.
      const int slot = fetchAdd(bounds[static_cast<std::size_t>(list[i]) + 1], 12);
      std::copy_n(list, 12, raw.data() + slot);
    }
  });
  return assembleRows(numVertices, bounds, raw);
}

SparseMatrix createTriangleAndPairTopology(int numVertices, std::size_t numTriangles, const int* triangles,
                                           int numPairs, const int* pairFirst, const int* pairSecond,
                                           int pairStride) {
  const int count = narrow<int>(numTriangles);
  ORVANE_CHECK(numVertices >= 0 && numPairs >= 0, "Vertex count {} or pair count {} is negative", numVertices,
               numPairs);
  if (count == 0 && numVertices == 0 && numPairs == 0) return SparseMatrix();
  // One diagonal entry per vertex, two neighbours for each of 3 corners, and both directions of a
  // pair: 4 vertices, 2 triangles and 1 pair need 4 + 12 + 2 = 18.
  const int rawSize =
      narrow<int>(static_cast<std::int64_t>(numVertices) + 6 * static_cast<std::int64_t>(count) + 2 * static_cast<std::int64_t>(numPairs));
  auto pairVertex = [&](const int* list, int p) { return list[static_cast<std::int64_t>(p) * pairStride]; };
  PrimitiveArray<int> bounds = newBounds(numVertices);
  LowestIndex triangleFault;
  LowestIndex pairFault;
  tbb::task_group counting;
  // The diagonal is counted on its own, because a triangle corner lists just the other two and a
  // vertex may lie in no triangle.
  counting.run([&] { forEachIndex(numVertices, [&](int v) { fetchAdd(bounds[static_cast<std::size_t>(v) + 2], 1); }); });
  counting.run([&] {
    forEachIndex(count, [&](int t) {
      const int* triangle = triangles + 3 * static_cast<std::int64_t>(t);
      for (int i = 0; i < 3; ++i) {
        if (!inRange(triangle[i], numVertices)) {
          triangleFault.Report(t);
          return;
        }
      }
      for (int i = 0; i < 3; ++i) fetchAdd(bounds[static_cast<std::size_t>(triangle[i]) + 2], 2);
    });
  });
  counting.run([&] {
    forEachIndex(numPairs, [&](int p) {
      const int a = pairVertex(pairFirst, p);
      const int b = pairVertex(pairSecond, p);
      if (!inRange(a, numVertices) || !inRange(b, numVertices)) {
        pairFault.Report(p);
        return;
      }
      fetchAdd(bounds[static_cast<std::size_t>(a) + 2], 1);
      fetchAdd(bounds[static_cast<std::size_t>(b) + 2], 1);
    });
  });
  // Counts and fault records are complete only once all three tasks are done. When both kinds of
  // fault exist, the triangle is raised first.
  counting.wait();
  checkElements<3>(triangleFault, "Triangle", triangles, numVertices);
  if (pairFault.Any()) {
    const int p = pairFault.Get();
    const int a = pairVertex(pairFirst, p);
    throwBadElement("Pair", p, inRange(a, numVertices) ? pairVertex(pairSecond, p) : a, numVertices);
  }
  sumCounts(bounds, numVertices);
  PrimitiveArray<int> raw(static_cast<std::uint64_t>(rawSize));
  auto put = [&](int v, int value) { raw[static_cast<std::size_t>(fetchAdd(bounds[static_cast<std::size_t>(v) + 1], 1))] = value; };
  tbb::task_group filling;
  filling.run([&] { forEachIndex(numVertices, [&](int v) { put(v, v); }); });
  filling.run([&] {
    forEachIndex(count, [&](int t) {
      const int* triangle = triangles + 3 * static_cast<std::int64_t>(t);
      for (int i = 0; i < 3; ++i) {
        // Each corner takes the other two: corner 2 stores triangle[0] and triangle[1].
        const int slot = fetchAdd(bounds[static_cast<std::size_t>(triangle[i]) + 1], 2);
        raw[static_cast<std::size_t>(slot)] = triangle[(i + 1) % 3];
        raw[static_cast<std::size_t>(slot) + 1] = triangle[(i + 2) % 3];
      }
    });
  });
  filling.run([&] {
    forEachIndex(numPairs, [&](int p) {
      const int a = pairVertex(pairFirst, p);
      const int b = pairVertex(pairSecond, p);
      // Entering both directions keeps the pattern symmetric. A pair with a == b enters the
      // diagonal twice more, matching its two counts, and is deduplicated later.
      put(a, b);
      put(b, a);
    });
  });
  // Assembly reads bounds as bucket starts and ends, which holds only after the last slot is
  // taken.
  filling.wait();
  return assembleRows(numVertices, bounds, raw);
}
