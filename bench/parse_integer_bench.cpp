// parse_integer against strtol and std::from_chars on the same decimal
// fields. strtol skips leading blanks as parse_integer does; from_chars does
// not, so it gets each field from its first non-blank character (found before
// the timing starts).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/counted_string.h"

namespace {

// Fields as the data file holds them: short and long decimals, negatives,
// the ends of the 32-bit range, and a few after blanks or a TAB.
constexpr const char* FieldTexts[] = {
    "0",         "7",          "23",          "-3",     "-4",
    "12345",     "-678",       "65536",       "100000", "-100000",
    "999",       "2147483647", "-2147483648", "31",     "-1",
    "86400",     "4096",       "-32768",      " 3",     "\t4",
    "  -15",     " 1000000",   "123456789",   "-98765", "5",
    "640000000", "-2000000",   "42",          "-7",     "65535",
};
constexpr int FieldCount = sizeof FieldTexts / sizeof FieldTexts[0];

struct Field {
    CountedString<255> counted;
    const char* text;    // NUL-terminated, for strtol
    const char* digits;  // past the leading blanks, for from_chars
    const char* digits_end;
};

struct FieldTable {
    Field fields[FieldCount];
    bool agree;  // all three ways give the same values
};

FieldTable make_table() {
    FieldTable table{};
    table.agree = true;
    for (int i = 0; i < FieldCount; ++i) {
        Field& field = table.fields[i];
        const char* text = FieldTexts[i];
        const std::size_t length = std::strlen(text);
        field.counted.bytes[0] = static_cast<std::uint8_t>(length);
        std::memcpy(field.counted.text(), text, length);
        field.text = text;
        field.digits = text + std::strspn(text, " \t");
        field.digits_end = text + length;

        std::int32_t error_position = -1;
        const std::int32_t ours = parse_integer(field.counted, error_position);
        const long theirs = std::strtol(text, nullptr, 10);
        std::int32_t converted = 0;
        const auto result =
            std::from_chars(field.digits, field.digits_end, converted);
        table.agree = table.agree && error_position == 0 && ours == theirs &&
                      result.ec == std::errc{} &&
                      result.ptr == field.digits_end && converted == ours;
    }
    return table;
}

const FieldTable& field_table() {
    static const FieldTable table = make_table();
    return table;
}

bool prepared(benchmark::State& state) {
    if (!field_table().agree) {
        state.SkipWithError("the three conversions disagree on the fields");
        return false;
    }
    return true;
}

void BM_ParseInteger(benchmark::State& state) {
    if (!prepared(state)) {
        return;
    }
    const Field* fields = field_table().fields;
    for ([[maybe_unused]] auto _ : state) {
        std::uint32_t sum = 0;
        for (int i = 0; i < FieldCount; ++i) {
            std::int32_t error_position = 0;
            sum += static_cast<std::uint32_t>(
                parse_integer(fields[i].counted, error_position));
            benchmark::DoNotOptimize(error_position);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * FieldCount);
}
BENCHMARK(BM_ParseInteger);

void BM_Strtol(benchmark::State& state) {
    if (!prepared(state)) {
        return;
    }
    const Field* fields = field_table().fields;
    for ([[maybe_unused]] auto _ : state) {
        unsigned long sum = 0;
        for (int i = 0; i < FieldCount; ++i) {
            char* end = nullptr;
            sum += static_cast<unsigned long>(
                std::strtol(fields[i].text, &end, 10));
            benchmark::DoNotOptimize(end);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * FieldCount);
}
BENCHMARK(BM_Strtol);

void BM_FromChars(benchmark::State& state) {
    if (!prepared(state)) {
        return;
    }
    const Field* fields = field_table().fields;
    for ([[maybe_unused]] auto _ : state) {
        std::uint32_t sum = 0;
        for (int i = 0; i < FieldCount; ++i) {
            std::int32_t value = 0;
            const auto result =
                std::from_chars(fields[i].digits, fields[i].digits_end, value);
            sum += static_cast<std::uint32_t>(value);
            benchmark::DoNotOptimize(result);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * FieldCount);
}
BENCHMARK(BM_FromChars);

}  // namespace
