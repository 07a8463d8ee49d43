#pragma once
// Inclusive prefix sums of int counts with a parallel scan: turns per-row
// counts into row offsets.

namespace Orvane {

/// values[i] becomes values[0] + ... + values[i], in place, for i < n.
/// Nothing happens when n < 1. Throws Orvane::narrowing_error when a running
/// sum leaves the int range (the values written before that stay written).
void parallelPrefixSum(int* values, int n);

/// output[i] = input[0] + ... + input[i] for i < n; input is not changed.
/// Nothing happens when n < 1; overflow as for the in-place form.
void parallelPrefixSum(const int* input, int* output, int n);

}  // namespace Orvane
