// Reading a file line by line through a file channel, against a bare loop
// of 256-byte reads (the floor: the system calls the channel cannot avoid),
// against that loop splitting its reads into lines with memchr, and against
// fgets over a 256-byte stdio buffer. Three files of 4 MiB: data lines as
// the product reads them, long lines, and empty lines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_context.h"
#include "common/counted_string.h"
#include "textio/text_channel.h"

namespace {

[[maybe_unused]] const bool context = bench::add_context();

constexpr std::int64_t DataFileSize = std::int64_t{4} << 20;

enum class Lines {
    // As the product reads them: two decimal fields of mixed widths and
    // signs, a few with leading blanks.
    Data,
    // 200 to 255 printable characters, blanks among them.
    Long,
    // Nothing but the line end: the most lines a file can hold.
    Empty,
};

// Every line is ended by CR LF.
struct DataFile {
    char folder[256];
    char path[512];  // the channel takes at most 255 characters
    std::int64_t size;
    std::int64_t lines;
    bool ready;
};

std::uint32_t next_random(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

int format_field(char* out, std::uint32_t& state) {
    static constexpr std::int32_t Ranges[] = {10,     100,     1000,
                                              100000, 1000000, 2147483647};
    const std::int32_t range = Ranges[next_random(state) % 6];
    const std::uint64_t wide =
        std::uint64_t{next_random(state)} << 24 | next_random(state);
    const auto value =
        static_cast<std::int32_t>(wide % static_cast<std::uint64_t>(range));
    const bool negative = next_random(state) % 3 == 0;
    const bool blank = next_random(state) % 16 == 0;
    return std::snprintf(out, 16, "%s%s%d", blank ? " " : "",
                         negative ? "-" : "", value);
}

// One line of the kind, without its line end.
int format_line(Lines kind, char* out, std::uint32_t& state) {
    int length = 0;
    switch (kind) {
        case Lines::Data:
            length = format_field(out, state);
            out[length++] = ' ';
            length += format_field(out + length, state);
            break;
        case Lines::Long:
            length = 200 + static_cast<int>(next_random(state) % 56);
            for (int i = 0; i < length; ++i) {
                out[i] = static_cast<char>(' ' + next_random(state) % 95);
            }
            break;
        case Lines::Empty:
            break;
    }
    return length;
}

bool write_data(const char* path, Lines kind, std::int64_t size,
                std::int64_t& lines) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    std::uint32_t state = 12345;
    std::int64_t written = 0;
    char line[260];
    while (written < size) {
        int length = format_line(kind, line, state);
        line[length++] = '\r';
        line[length++] = '\n';
        std::fwrite(line, 1, static_cast<std::size_t>(length), file);
        written += length;
        ++lines;
    }
    return std::fclose(file) == 0;
}

struct DataFileOwner {
    DataFile file{};

    explicit DataFileOwner(Lines kind) {
        const char* temp = std::getenv("TMPDIR");
        if (temp == nullptr || temp[0] == '\0') {
            temp = "/tmp";
        }
        std::snprintf(file.folder, sizeof file.folder,
                      "%s/line_reading_bench.XXXXXX", temp);
        if (mkdtemp(file.folder) == nullptr) {
            return;
        }
        std::snprintf(file.path, sizeof file.path, "%s/lines.dat", file.folder);
        file.ready = std::strlen(file.path) <= 255 &&
                     write_data(file.path, kind, DataFileSize, file.lines);
        if (file.ready) {
            const int descriptor = open(file.path, O_RDONLY | O_CLOEXEC);
            file.size = lseek(descriptor, 0, SEEK_END);
            close(descriptor);
        }
    }

    ~DataFileOwner() {
        unlink(file.path);
        rmdir(file.folder);
    }
};

const DataFile& data_file(Lines kind) {
    static const DataFileOwner data(Lines::Data);
    static const DataFileOwner long_lines(Lines::Long);
    static const DataFileOwner empty_lines(Lines::Empty);
    switch (kind) {
        case Lines::Long:
            return long_lines.file;
        case Lines::Empty:
            return empty_lines.file;
        case Lines::Data:
            break;
    }
    return data.file;
}

bool prepared(benchmark::State& state, const DataFile& file) {
    if (!file.ready) {
        state.SkipWithError("could not write the data file");
        return false;
    }
    return true;
}

// Each way is checked once by what it counts: lines, or bytes for the floor.
void finish(benchmark::State& state, const DataFile& file, std::int64_t seen,
            std::int64_t expected) {
    if (seen != expected) {
        state.SkipWithError("did not read the whole file");
        return;
    }
    state.SetBytesProcessed(state.iterations() * file.size);
    state.counters["lines"] = static_cast<double>(file.lines);
}

void BM_ChannelLines(benchmark::State& state, Lines kind) {
    const DataFile& file = data_file(kind);
    if (!prepared(state, file)) {
        return;
    }
    // An absolute name with no drive letter resolves from the root.
    CountedString<255> name{};
    const std::size_t name_length = std::strlen(file.path);
    name.bytes[0] = static_cast<std::uint8_t>(name_length);
    std::memcpy(name.bytes + 1, file.path, name_length);

    static TextChannel channel;
    CountedString<255> line{};
    std::int64_t lines = 0;
    for ([[maybe_unused]] auto _ : state) {
        PendingIoError = 0;
        bind_channel(channel, name);
        open_for_reading(channel);
        lines = 0;
        while (!at_end_of_file(channel)) {
            read_string(channel, line, 255);
            read_line_end(channel);
            benchmark::DoNotOptimize(line);
            ++lines;
        }
        close_channel(channel);
        if (PendingIoError != 0) {
            state.SkipWithError("a channel call failed");
            return;
        }
    }
    finish(state, file, lines, file.lines);
}

void BM_BareReads(benchmark::State& state, Lines kind) {
    const DataFile& file = data_file(kind);
    if (!prepared(state, file)) {
        return;
    }
    alignas(64) std::uint8_t buffer[ChannelBufferSize];
    std::int64_t bytes_seen = 0;
    for ([[maybe_unused]] auto _ : state) {
        const int descriptor = open(file.path, O_RDONLY | O_CLOEXEC);
        std::int64_t total = 0;
        ssize_t count;
        while ((count = read(descriptor, buffer, sizeof buffer)) > 0) {
            total += count;
            benchmark::DoNotOptimize(buffer);
        }
        close(descriptor);
        bytes_seen = total;
    }
    finish(state, file, bytes_seen, file.size);
}

// A second yardstick beside the floor: the same reads, and in them each line
// found with memchr and copied out as a counted string, with no call of the
// loop's own. What splitting the data into lines costs before any channel
// call is made. It looks for LF alone and drops the CR before it, which
// gives the channel's strings on these files, all of whose lines end in
// CR LF.
void BM_BareReadsFindingLines(benchmark::State& state, Lines kind) {
    const DataFile& file = data_file(kind);
    if (!prepared(state, file)) {
        return;
    }
    alignas(64) std::uint8_t buffer[ChannelBufferSize];
    CountedString<255> line{};
    std::int64_t lines = 0;
    for ([[maybe_unused]] auto _ : state) {
        const int descriptor = open(file.path, O_RDONLY | O_CLOEXEC);
        lines = 0;
        int length = 0;
        ssize_t count;
        while ((count = read(descriptor, buffer, sizeof buffer)) > 0) {
            const std::uint8_t* at = buffer;
            const std::uint8_t* const end = buffer + count;
            while (at < end) {
                const auto* line_feed = static_cast<const std::uint8_t*>(
                    std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
                const std::uint8_t* stop =
                    line_feed != nullptr ? line_feed : end;
                const int part =
                    std::min(static_cast<int>(stop - at), 255 - length);
                std::memcpy(line.bytes + 1 + length, at,
                            static_cast<std::size_t>(part));
                length += part;
                if (line_feed == nullptr) {
                    break;
                }
                if (length > 0 && line.text()[length - 1] == '\r') {
                    --length;
                }
                line.bytes[0] = static_cast<std::uint8_t>(length);
                benchmark::DoNotOptimize(line);
                ++lines;
                length = 0;
                at = line_feed + 1;
            }
        }
        close(descriptor);
    }
    finish(state, file, lines, file.lines);
}

void BM_Fgets(benchmark::State& state, Lines kind) {
    const DataFile& file = data_file(kind);
    if (!prepared(state, file)) {
        return;
    }
    static char stdio_buffer[ChannelBufferSize];
    // Room for the longest line and its CR LF, which fgets keeps.
    char line[2 * ChannelBufferSize];
    std::int64_t lines = 0;
    for ([[maybe_unused]] auto _ : state) {
        std::FILE* stream = std::fopen(file.path, "rb");
        if (stream == nullptr || std::setvbuf(stream, stdio_buffer, _IOFBF,
                                              sizeof stdio_buffer) != 0) {
            state.SkipWithError("fopen or setvbuf failed");
            return;
        }
        // Every line fits: one call per line.
        lines = 0;
        while (std::fgets(line, sizeof line, stream) != nullptr) {
            benchmark::DoNotOptimize(line);
            ++lines;
        }
        std::fclose(stream);
    }
    finish(state, file, lines, file.lines);
}

// Each way over each file, in this order, so that the yardsticks of a file
// run beside its channel run.
#define LINES_BENCHMARK(function, kind)            \
    BENCHMARK_CAPTURE(function, kind, Lines::kind) \
        ->Unit(benchmark::kMillisecond)            \
        ->ComputeStatistics("min", bench::minimum)
LINES_BENCHMARK(BM_ChannelLines, Data);
LINES_BENCHMARK(BM_BareReads, Data);
LINES_BENCHMARK(BM_BareReadsFindingLines, Data);
LINES_BENCHMARK(BM_Fgets, Data);
LINES_BENCHMARK(BM_ChannelLines, Long);
LINES_BENCHMARK(BM_BareReads, Long);
LINES_BENCHMARK(BM_BareReadsFindingLines, Long);
LINES_BENCHMARK(BM_Fgets, Long);
LINES_BENCHMARK(BM_ChannelLines, Empty);
LINES_BENCHMARK(BM_BareReads, Empty);
LINES_BENCHMARK(BM_BareReadsFindingLines, Empty);
LINES_BENCHMARK(BM_Fgets, Empty);

}  // namespace
