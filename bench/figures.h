#pragma once
// What the benches make of their runs' figures.

#include <algorithm>
#include <vector>

namespace olink::bench {

// The middle value of `values` (not empty); of an even count, the upper of the two.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace olink::bench
