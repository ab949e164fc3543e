/*
 * Builds seeded, repeatable noise in which CR and LF make up half the bytes on average.
 */
#include "files.h"

#include <random>

std::string line_end_noise(size_t n, unsigned seed) {
    static const char alphabet[] = {'\r', '\n', '\r', '\n', 'x', '\0', '\x1a', '\xff'};
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = alphabet[gen() % sizeof alphabet];
    return s;
}
