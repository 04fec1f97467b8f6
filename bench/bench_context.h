// What every benchmark program says about itself: the flags that the code
// under test was compiled with (the product's libraries, as the product
// gets them), and a minimum beside the mean, median and spread of the
// repetitions (--benchmark_repetitions=N): on a shared machine the fastest
// run is the one least disturbed.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#ifndef PRODUCT_CODE_FLAGS
#error "bench/CMakeLists.txt defines PRODUCT_CODE_FLAGS"
#endif

namespace bench {

inline double minimum(const std::vector<double>& values) {
    return values.empty() ? 0.0
                          : *std::min_element(values.begin(), values.end());
}

// Registers the context once, from a static initializer of each program.
inline bool add_context() {
    benchmark::AddCustomContext("product code flags", PRODUCT_CODE_FLAGS);
    benchmark::AddCustomContext("compiler", PRODUCT_COMPILER);
    return true;
}

}  // namespace bench
