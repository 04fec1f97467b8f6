// parse_integer against std::from_chars on the same fields, in each of its
// three bases, and against strtol on the decimal ones. strtol skips leading
// blanks as parse_integer does; from_chars reads no blanks and no "$" or "%"
// prefix, so it gets each field from its first character after them (found
// before the timing starts): a decimal from its sign, as a signed value; a
// hexadecimal or binary one from its first digit, as an unsigned pattern
// that the loop negates when the field has a minus sign.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bench/bench_context.h"
#include "common/counted_string.h"

namespace {

// Times text-to-integer conversion over fixed tables of fields, one table per base. A table is
// built on its first use: every field is copied into a counted string, its digits are located, and
// all the conversions that apply are run once and compared. Each benchmark obtains its table
// through prepared, which refuses one whose conversions disagree, so the timed loops can ignore
// errors. The loops add the values into an unsigned sum and hand it to DoNotOptimize, which keeps
// the conversions from being removed.
[[maybe_unused]] const bool context = bench::add_context();

// Fields as the data file holds them: short and long numbers, negatives,
// the ends of the 32-bit range, and a few after blanks or a TAB.
constexpr int FieldCount = 30;
using FieldTexts = const char* [FieldCount];

// Each table needs exactly FieldCount entries: one too many does not compile, and one too few
// leaves a null pointer that make_table would pass to strlen. No decimal here starts with "+",
// because from_chars rejects that sign and the table would then count as disagreeing.
constexpr FieldTexts DecimalTexts = {
    "0",         "7",          "23",          "-3",     "-4",
    "12345",     "-678",       "65536",       "100000", "-100000",
    "999",       "2147483647", "-2147483648", "31",     "-1",
    "86400",     "4096",       "-32768",      " 3",     "\t4",
    "  -15",     " 1000000",   "123456789",   "-98765", "5",
    "640000000", "-2000000",   "42",          "-7",     "65535",
};
constexpr FieldTexts HexadecimalTexts = {
    "$0",        "$7",         "$1F",       "$1f",        "-$10",
    "$FF",       "$FFFF",      "$ffff",     "$7FFFFFFF",  "$80000000",
    "$FFFFFFFF", "-$1",        "$DEADBEEF", "$CafeBabe",  "$00FF",
    " $A",       "\t$b",       "$12345678", "-$80000000", "$10000",
    "$400",      "-$FFFFFFFF", "$0000001",  "$abcdef",    "$9",
    "+$5A5A",    "$3E8",       "$fffe",     "-$7F",       "$C0FFEE",
};
constexpr FieldTexts BinaryTexts = {
    "%0",
    "%1",
    "%101",
    "%11111111",
    "-%1",
    "+%1",
    "%10",
    "%1010101010101010",
    "%11111111111111111111111111111111",
    "%10000000000000000000000000000000",
    "%0000000011",
    " %110",
    "\t%1001",
    "-%100",
    "%1111",
    "%10000000",
    "%1100100",
    "%111",
    "%01",
    "%1000000000000000",
    "%11",
    "-%11111111111111111111111111111111",
    "%1011",
    "%100000",
    "%110011001100",
    "%1",
    "%0101",
    "%1110",
    "-%1000",
    "%1111111111111111",
};

// One field in the forms the conversions take. The counted string holds its own copy, while the
// three pointers all lead into the same string literal.
struct Field {
    CountedString<255> counted;
    const char* text;    // NUL-terminated, for strtol
    const char* digits;  // where from_chars starts
    const char* digits_end;
    bool negative;  // bases 16 and 2: the pattern is negated
};

struct FieldTable {
    Field fields[FieldCount];
    bool agree;  // every way gives the same values
};

// Prepares each field and checks it in the same pass. The agree flag is only ever combined with
// &&, so a single bad field marks the whole table.
FieldTable make_table(const FieldTexts& texts, int base) {
    FieldTable table{};
    table.agree = true;
    for (int i = 0; i < FieldCount; ++i) {
        Field& field = table.fields[i];
        const char* text = texts[i];
        const std::size_t length = std::strlen(text);
        // The length goes into one byte, so a field may have at most 255 characters; the text
        // follows from index 1 without its NUL.
        field.counted.bytes[0] = static_cast<std::uint8_t>(length);
        std::memcpy(field.counted.bytes + 1, text, length);
        field.text = text;
        field.digits = text + std::strspn(text, " \t");
        field.digits_end = text + length;
        if (base != 10) {
            // The sign has to be noted before it is skipped. For "-$10", negative becomes true,
            // "-" and then "$" are passed over, and from_chars is left with "10".
            field.negative = *field.digits == '-';
            field.digits += std::strspn(field.digits, "+-");
            field.digits += 1;  // the prefix
        }

        // Starts at -1 so that the 0 required below can only have been stored by parse_integer.
        std::int32_t error_position = -1;
        const std::int32_t ours = parse_integer(field.counted, error_position);
        bool whole = false;
        std::int32_t converted = 0;
        if (base == 10) {
            const auto result =
                std::from_chars(field.digits, field.digits_end, converted);
            // from_chars also succeeds when it stops early, so the end pointer must have reached
            // the end of the field as well.
            whole = result.ec == std::errc{} && result.ptr == field.digits_end;
            table.agree = table.agree && ours == std::strtol(text, nullptr, 10);
        } else {
            std::uint32_t pattern = 0;
            const auto result =
                std::from_chars(field.digits, field.digits_end, pattern, base);
            whole = result.ec == std::errc{} && result.ptr == field.digits_end;
            // Negation is done on the unsigned pattern, where it wraps instead of overflowing:
            // "-$10" gives 0 - 16 = FFFFFFF0 hexadecimal, which is -16, and "-$FFFFFFFF" gives 1.
            converted = static_cast<std::int32_t>(field.negative ? 0u - pattern
                                                                 : pattern);
        }
        table.agree =
            table.agree && error_position == 0 && whole && converted == ours;
    }
    return table;
}

// The static local is built once, on the first call, and later benchmarks on the same base share
// it.
const FieldTable& decimal_fields() {
    static const FieldTable table = make_table(DecimalTexts, 10);
    return table;
}
const FieldTable& hexadecimal_fields() {
    static const FieldTable table = make_table(HexadecimalTexts, 16);
    return table;
}
const FieldTable& binary_fields() {
    static const FieldTable table = make_table(BinaryTexts, 2);
    return table;
}

using TableOf = const FieldTable& (*)();

// Called before the timed loop, so building the table is not measured. A null result means the
// benchmark is already marked as skipped and the caller must return; otherwise the pointer stays
// valid, since the table is static.
const Field* prepared(benchmark::State& state, TableOf table_of) {
    const FieldTable& table = table_of();
    if (!table.agree) {
        state.SkipWithError("the conversions disagree on the fields");
        return nullptr;
    }
    return table.fields;
}

void BM_ParseInteger(benchmark::State& state, TableOf table_of) {
    const Field* fields = prepared(state, table_of);
    if (fields == nullptr) {
        return;
    }
    for ([[maybe_unused]] auto _ : state) {
        // Unsigned, because the values include both ends of the 32-bit range and a signed sum
        // could overflow.
        std::uint32_t sum = 0;
        for (int i = 0; i < FieldCount; ++i) {
            std::int32_t error_position = 0;
            sum += static_cast<std::uint32_t>(
                parse_integer(fields[i].counted, error_position));
            // Makes the stored position count as used, so that the work of reporting it stays in
            // the measurement.
            benchmark::DoNotOptimize(error_position);
        }
        benchmark::DoNotOptimize(sum);
    }
    // Counts single fields, so the reported rate is fields per second and not passes over the
    // table.
    state.SetItemsProcessed(state.iterations() * FieldCount);
}

// Suits only the decimal table: it reads signed values in from_chars's default base 10 and ignores
// the negative flag.
void BM_FromChars(benchmark::State& state, TableOf table_of) {
    const Field* fields = prepared(state, table_of);
    if (fields == nullptr) {
        return;
    }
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

// Bases 16 and 2: the pattern, negated for a minus sign as parse_integer
// does, with the base a constant as in parse_integer's own loops.
template <int Base>
void from_chars_patterns(benchmark::State& state, TableOf table_of) {
    const Field* fields = prepared(state, table_of);
    if (fields == nullptr) {
        return;
    }
    for ([[maybe_unused]] auto _ : state) {
        std::uint32_t sum = 0;
        for (int i = 0; i < FieldCount; ++i) {
            std::uint32_t pattern = 0;
            const auto result = std::from_chars(
                fields[i].digits, fields[i].digits_end, pattern, Base);
            // The choice by sign is part of the timed work, as the sign is part of what
            // parse_integer handles.
            sum += fields[i].negative ? 0u - pattern : pattern;
            benchmark::DoNotOptimize(result);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * FieldCount);
}

// A plain function for BENCHMARK_CAPTURE to name; its base must match the table it is registered
// with.
void BM_FromChars16(benchmark::State& state, TableOf table_of) {
    from_chars_patterns<16>(state, table_of);
}

void BM_FromChars2(benchmark::State& state, TableOf table_of) {
    from_chars_patterns<2>(state, table_of);
}

void BM_Strtol(benchmark::State& state, TableOf table_of) {
    const Field* fields = prepared(state, table_of);
    if (fields == nullptr) {
        return;
    }
    for ([[maybe_unused]] auto _ : state) {
        // strtol returns long, so the sum has the unsigned type of that width and wraps without
        // overflow.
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

// Registration passes the table's function, not the table, so nothing is built until the benchmark
// runs.
BENCHMARK_CAPTURE(BM_ParseInteger, decimal, decimal_fields)
    ->ComputeStatistics("min", bench::minimum);
BENCHMARK_CAPTURE(BM_FromChars, decimal, decimal_fields)
    ->ComputeStatistics("min", bench::minimum);
// Registered for decimals alone: strtol in base 10 stops at a "$" or "%" and would return 0.
BENCHMARK_CAPTURE(BM_Strtol, decimal, decimal_fields)
    ->ComputeStatistics("min", bench::minimum);
BENCHMARK_CAPTURE(BM_ParseInteger, hexadecimal, hexadecimal_fields)
    ->ComputeStatistics("min", bench::minimum);
BENCHMARK_CAPTURE(BM_FromChars16, hexadecimal, hexadecimal_fields)
    ->ComputeStatistics("min", bench::minimum);
BENCHMARK_CAPTURE(BM_ParseInteger, binary, binary_fields)
    ->ComputeStatistics("min", bench::minimum);
BENCHMARK_CAPTURE(BM_FromChars2, binary, binary_fields)
    ->ComputeStatistics("min", bench::minimum);

}  // namespace
