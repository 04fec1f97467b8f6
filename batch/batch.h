// The product batch: reads pairs of factors from the data file and writes
// their wrapped 32-bit products to the results file, one per line.
#pragma once

#include <cstdint>

#include "batch/file_names.h"
#include "common/counted_string.h"
#include "textio/text_channel.h"

inline constexpr int FactorTableSize = 20;

// The batch's data: static, zero when the program starts. The tables are
// indexed from 1 (entry m is data line m), so index 0 is unused.
struct BatchData {
    TextChannel data_channel;
    TextChannel results_channel;
    std::int32_t first_factors[FactorTableSize + 1];
    std::int32_t second_factors[FactorTableSize + 1];
    CountedString<255> line_text;
    CountedString<255> first_field;
    CountedString<255> second_field;
    std::int32_t line_counter;
    std::int32_t line_length;
    std::int32_t scan_position;
    std::int32_t output_index;
};
extern BatchData Batch;

// The run-time error the batch raises when the data has more lines than the
// tables can hold.
inline constexpr std::int32_t TooManyDataLines = 201;
