// Conversion of an in-memory block in each mode, without file-system noise.
#include "convert/kernels.h"

#include <benchmark/benchmark.h>
#include <random>
#include <vector>

typedef size_t (*block_converter)(int, convert_state *, const unsigned char *, size_t,
                                  unsigned char *);

// One conversion block of lines of 0 to 100 letters with CR LF line ends.
static const std::vector<unsigned char> &crlf_text() {
    static std::vector<unsigned char> block;
    if (block.empty()) {
        std::mt19937 gen(1);
        while (block.size() < convert_block_size) {
            block.insert(block.end(), gen() % 101, static_cast<unsigned char>('a' + gen() % 26));
            block.push_back('\r');
            block.push_back('\n');
        }
        block.resize(convert_block_size);
    }
    return block;
}

static void convert_text(benchmark::State &state, block_converter convert) {
    const int mode = static_cast<int>(state.range(0));
    const std::vector<unsigned char> &source = crlf_text();
    std::vector<unsigned char> out(converted_room(source.size()));
    convert_state carry;
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert(mode, &carry, source.data(), source.size(), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

BENCHMARK_CAPTURE(convert_text, fast, convert_block)->DenseRange(0, 8);
BENCHMARK_CAPTURE(convert_text, portable, convert_block_portable)->DenseRange(0, 8);

BENCHMARK_MAIN();
