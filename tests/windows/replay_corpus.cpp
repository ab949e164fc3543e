// Runs the kernels' differential fuzz target over inputs without libFuzzer, where clang's
// fuzzer cannot run (under wine): each file named on the command line, or, with none,
// inputs made from a fixed seed. Ends with status 0 when every kernel agreed with the
// model on every input (the target aborts on the first that does not).
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static std::string contents(const char *path) {
    std::string s;
    if (FILE *f = fopen(path, "rb")) {
        char buf[65536];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, got);
        fclose(f);
    }
    return s;
}

int main(int argc, char *argv[]) {
    size_t inputs = 0;
    for (int i = 1; i < argc; i++, inputs++) {
        const std::string s = contents(argv[i]);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    }
    if (argc == 1) {
        static const uint8_t alphabet[] = {'\r', '\n', '\r', '\n', 'x', 0, 0x1a, 0xff};
        std::mt19937 gen(24);
        for (; inputs < 3000; inputs++) {
            std::vector<uint8_t> input(2 + gen() % 4096);
            for (uint8_t &b : input)
                b = alphabet[gen() % sizeof alphabet];
            input[0] = uint8_t(gen());
            input[1] = uint8_t(gen());
            LLVMFuzzerTestOneInput(input.data(), input.size());
        }
    }
    printf("%zu inputs: every kernel agrees with the model\n", inputs);
    return 0;
}
