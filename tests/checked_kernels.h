// The kernels the kernel tests and the fuzzer check against the model.
#pragma once

#include "kernels/kernels.h"

#include <vector>

// The AVX-512 kernel's own code built over plain definitions of its intrinsics
// (avx512_emulation.h): it runs on any processor, so that code is checked even where the
// real kernel cannot run.
extern const kernel avx512_emulated_kernel;

// Every kernel of the table this processor can take, then the emulated AVX-512 kernel;
// skipped(k) is called for each kernel of the table left out.
template <class Skipped> std::vector<const kernel *> checked_kernels(Skipped skipped) {
    std::vector<const kernel *> found;
    for (size_t i = 0; i < kernel_count; i++)
        if (kernel_table[i]->can_run())
            found.push_back(kernel_table[i]);
        else
            skipped(*kernel_table[i]);
    found.push_back(&avx512_emulated_kernel);
    return found;
}
