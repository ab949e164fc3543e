// Running the real program (program_main) on the simulated disk: one run on the calling
// thread, or two at once, each a thread that holds the baton in turn.
#pragma once

#include "world.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// What the exploration plans for one run, by the count of its platform calls.
struct plan {
    crash kind = crash::none;
    int at = -1;
    int full_from = -1;
    int read_error_at = -1;
    bool trace = false;
};

// How a run ended.
struct outcome {
    int status = -1; // -1: ended by a crash
    std::string message;
    int calls = 0;
    int locked_ino = 0;
    int locked_point = -1;
    std::string text_when_locked;
    int changed_point = -1;
    bool faulted = false;
    std::vector<std::string> trace;
};

// Runs argv (argv[0] "nivrel") as uid on w's disk, as p plans. seed gives its random
// numbers.
outcome run_one(world &w, const std::vector<std::string> &argv, uint32_t uid, const plan &p,
                uint64_t seed);

// Two runs at once under the scheduler.
struct schedule {
    int first = 0;              // which run starts
    std::vector<int> switch_at; // the points at which the baton passes to the other
    int crash_point = -1;       // where a crash comes, if any
    crash kind = crash::none;   // kill (of crash_run) or power_loss
    int crash_run = -1;
};

// Runs argv as uid on w's disk, alone, its threads taking turns as s has it (s.first and
// s.crash_run unused: a kill ends the whole run); sets *other_alive as run_two does.
outcome run_threads(world &w, const std::vector<std::string> &argv, uint32_t uid, const schedule &s,
                    std::vector<bool> *other_alive);

// Runs a and b at once as uid, as s has it; on_end is called for each run that returns,
// as it returns (the other waits meanwhile). Sets *points to how many points there were
// and *other_alive, for each, whether the run not at it could still take the baton.
std::array<outcome, 2> run_two(world &w, const std::vector<std::string> &a,
                               const std::vector<std::string> &b, uint32_t uid, const schedule &s,
                               const std::function<void(int, const outcome &)> &on_end,
                               std::vector<bool> *other_alive);

} // namespace sim
