#include "batch/batch.h"
#include "common/control_bytes.h"
#include "runtime/runtime.h"

constinit const auto DataFileName = make_counted(DataFilePath);
constinit const auto ResultsFileName = make_counted(ResultsFilePath);

constinit BatchData Batch = {};

namespace {

// Splits the line at each of its spaces in turn; the last space decides.
void split_line() {
    BatchData& b = Batch;
    CountedString<255> piece;
    std::int32_t error_position = 0;  // a field that does not convert is 0
    b.line_length = b.line_text.length();
    for (b.scan_position = 1; b.scan_position <= b.line_length;
         ++b.scan_position) {
        if (b.line_text.at(b.scan_position) != SpaceByte) {
            continue;
        }
        piece = copy_substring(b.line_text, 1, b.scan_position - 1);
        assign_counted(b.first_field, 255, piece);
        piece = copy_substring(b.line_text, b.scan_position + 1, b.line_length);
        assign_counted(b.second_field, 255, piece);
        b.first_factors[b.line_counter - 1] =
            parse_integer(b.first_field, error_position);
        b.second_factors[b.line_counter - 1] =
            parse_integer(b.second_field, error_position);
    }
}

}  // namespace

void main_routine() {
    BatchData& b = Batch;
    run_module_starts();
    bind_channel(b.data_channel, DataFileName);
    bind_channel(b.results_channel, ResultsFileName);
    open_for_reading(b.data_channel);
    check_io();
    open_for_writing(b.results_channel);
    check_io();

    b.line_counter = 0;
    for (;;) {
        b.line_counter += 1;
        // The first pass reads nothing: it only asks whether there is data.
        if (b.line_counter > 1) {
            read_string(b.data_channel, b.line_text, 255);
            read_line_end(b.data_channel);
            check_io();
            // Line 21 has no entry in the tables, and a run that dropped it
            // would report success for an incomplete results file.
            if (b.line_counter - 1 > FactorTableSize) {
                raise_run_error(TooManyDataLines);
            }
            split_line();
        }
        const bool data_ended = at_end_of_file(b.data_channel);
        check_io();
        if (data_ended) {
            break;
        }
    }

    // Line 1's pair is read but never multiplied.
    const std::int32_t last_line = b.line_counter - 1;
    for (b.output_index = 2; b.output_index <= last_line; ++b.output_index) {
        const std::uint32_t product =
            static_cast<std::uint32_t>(b.first_factors[b.output_index]) *
            static_cast<std::uint32_t>(b.second_factors[b.output_index]);
        write_integer(b.results_channel, static_cast<std::int32_t>(product), 0);
        write_line_end(b.results_channel);
        check_io();
    }

    close_channel(b.data_channel);
    check_io();
    close_channel(b.results_channel);
    check_io();
    // The wait for Enter; no prompt.
    read_line_end(StdInput);
    check_io();
    end_program();
}
