// Conversion of an in-memory buffer in each mode, through each kernel this processor can
// take, without file-system noise: CR LF text, text with no target byte, and every
// byte a target; 64 KiB (in cache) and 64 MiB (from memory). The 64 KiB buffer is the
// same text each time, whose branches the processor learns; the 64 MiB one is new text
// all through, as a file is.
#include "kernels/kernels.h"
#include "transfer/gather.h"

#include <benchmark/benchmark.h>
#include <random>
#include <vector>

enum corpus { CRLF_TEXT, NO_TARGET, ALL_TARGETS };

static std::vector<unsigned char> make_corpus(int kind, size_t size) {
    std::vector<unsigned char> data;
    std::mt19937 gen(1);
    while (data.size() < size) {
        if (kind == ALL_TARGETS) {
            data.push_back(gen() % 2 ? '\r' : '\n');
            continue;
        }
        data.insert(data.end(), gen() % 101, static_cast<unsigned char>('a' + gen() % 26));
        if (kind == CRLF_TEXT) {
            data.push_back('\r');
            data.push_back('\n');
        } else {
            data.push_back(' ');
        }
    }
    data.resize(size);
    return data;
}

// Arguments: the kernel's place in the table, mode, corpus, size.
static void convert(benchmark::State &state) {
    const kernel &k = *kernel_table[state.range(0)];
    const convert_mode mode = static_cast<convert_mode>(state.range(1));
    if (!k.can_run()) {
        state.SkipWithError("this processor cannot take the kernel");
        return;
    }
    const size_t size = static_cast<size_t>(state.range(3));
    const std::vector<unsigned char> source = make_corpus(static_cast<int>(state.range(2)), size);
    std::vector<unsigned char> out(converted_room(read_size));
    convert_state carry;
    for (auto _ : state) {
        for (size_t at = 0; at < size; at += read_size) {
            const size_t n = std::min(read_size, size - at);
            benchmark::DoNotOptimize(
                convert_bytes_with(k, mode, &carry, source.data() + at, n, out.data()));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.SetLabel(std::string(k.name) + ", mode " + std::to_string(mode) +
                   (state.range(2) == CRLF_TEXT   ? ", CR LF text"
                    : state.range(2) == NO_TARGET ? ", no target byte"
                                                  : ", all targets"));
}

BENCHMARK(convert)->ArgsProduct({benchmark::CreateDenseRange(0, int(kernel_count) - 1, 1),
                                 benchmark::CreateDenseRange(0, 8, 1),
                                 {CRLF_TEXT, NO_TARGET, ALL_TARGETS},
                                 {64 << 10, 64 << 20}});

BENCHMARK_MAIN();
