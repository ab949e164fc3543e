// Telling whether one file is another converted: how a run knows that an earlier run's
// rewrite finished.
#pragma once

#include "kernels/modes.h"

// How converts_to ended.
enum class comparison { same, different, read_failed };

// Whether converting in under mode, from where it stands to its end, gives exactly what
// other holds from where it stands to its end. read_failed with the errno in *err (of
// either side, or ENOMEM).
[[nodiscard]] comparison converts_to(int in, convert_mode mode, int other, int *err);
