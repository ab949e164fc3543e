// What the simulated platform keeps besides the disk: the runs of the program, each with
// its user, its descriptors and locks, its messages, its interruptions and what the
// exploration planned for it (a crash, a fault, a planted fault); and the scheduler that
// lets two runs take turns at platform calls.
#pragma once

#include "disk.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct semaphore; // the simulated platform's (platform/threads.h)

namespace sim {

// Users: root, the files' owner, and another user who shares the directory.
constexpr uint32_t root_uid = 0, owner_uid = 1000, other_uid = 1001;

struct descriptor {
    int ino = 0;
    bool read = false, write = false;
    bool path_only = false; // a directory the user may search, not read
    bool append = false;    // each write at the file's end
    int64_t offset = 0;
    bool locked = false;
};

// How a crash ends a run at a call.
enum class crash { none, kill, interruption, power_loss };

// A fault the program's behaviour is given, to show that the exploration finds it.
struct plant {
    const char *name = nullptr;
    // Whose flushes do nothing: "backup" (the file the baseline run leaves at the backup
    // name), "file", "directory"; or "late directory flush": the directory's flush held
    // back until after the file's first write.
    const char *what = nullptr;
};

// Thrown from a platform call to end the run there (a kill, a power loss, or the end
// of an interruption); caught where the run started.
struct run_ended {};

// A thread of a run: the one that called program_main (0), or one it started
// (start_thread). One thread of a run goes on at a time, the one holding the run's baton;
// it passes the baton on where it waits (on a semaphore, or for a thread to end), where it
// ends, and where the schedule switches.
struct actor {
    bool finished = false;        // its function returned, or the run's end unwound it
    semaphore *waiting = nullptr; // waits until it can take one from this
    actor *joining = nullptr;     // waits until this ends
};

struct run {
    int id = 0;
    uint32_t uid = owner_uid, gid = owner_uid;
    std::vector<std::string> argv;
    std::map<int, descriptor> fds;
    int next_fd = 3;
    int status = -1; // -1 while it runs or once it was ended by a crash
    bool ended_by_crash = false;
    bool finished = false; // its thread is done with it
    std::string message;   // all it printed
    std::string held;      // lines held (hold_reports)
    int report_holds = 0;  // hold_reports calls not yet released: holds nest
    bool interruptions_held = false;
    int holds = 0; // hold_interruptions calls not yet released: holds nest
    bool interruption_waiting = false;
    void (*clean_up)() = nullptr;
    bool noting = false; // interruptions are noted (note_interruptions), not acted on
    int noted = 0;       // and the one that came
    // The exploration's plan, by the count of this run's platform calls.
    int calls = 0;
    int crash_at = -1;
    crash crash_kind = crash::none;
    int full_from = -1;     // from this call on the disk is full
    int read_error_at = -1; // this call's reads fail
    bool faulted = false;   // a fault was injected and met
    uint64_t random_state = 0;
    int locked_ino = 0;             // the first file it locked
    int locked_point = -1;          // at which point of two runs
    std::string text_when_locked;   // and what that file held then
    int changed_point = -1;         // at which point it first changed that file
    std::vector<std::string> trace; // the calls, where traced
    bool tracing = false;
    // Runs that share the disk at once: the scheduler's.
    int points = 0;
    // Its threads, once it started one (the first is the one that called program_main),
    // and which of them holds the baton.
    std::vector<std::unique_ptr<actor>> actors;
    int baton = 0;
};

// The disk and the runs on it; one at a time per process.
struct world {
    disk d;
    int cwd = 0; // the runs' working directory
    std::vector<run *> runs;
    run *current = nullptr;
    // Called at a power loss, with the disk as the crash found it, before the runs end.
    std::function<void(const disk &)> on_power_loss;
    // Called after each rename a run makes.
    std::function<void()> on_rename;
    // The planted fault and the files it concerns.
    plant planted;
    int plant_backup = 0, plant_file = 0;
    // The late directory flush: every one the run asks for before the file's first write
    // is held back until just after it.
    bool flush_held_back = false, flush_due = false, late_flush_done = false;
    int held_dir = 0;
    // Whether a run may start threads (else start_thread gives none), and whether the
    // threads of the one run take turns as scheduled (switch_at, crash_point and crash_kind;
    // its points counted from its first start_thread, as two runs' are).
    bool threads = false, threads_scheduled = false;
    int open_file_limit = 1024; // what raise_open_file_limit gives
    // Two runs: who holds the baton, and where to switch (by the count of points).
    std::mutex m;
    std::condition_variable turn_changed;
    bool scheduled = false;
    int turn = -1;
    std::vector<int> switch_at;
    int points = 0;
    int crash_point = -1; // with two runs: the point at which to crash
    crash crash_kind = crash::none;
    int crash_run = -1;               // which run a kill ends (-1: a power loss ends both)
    std::vector<int> point_owner;     // which run was at each point
    std::vector<bool> other_alive_at; // and whether the other could take the baton there
    // Where set, the disk as it is before each call from snapshot_from on (with two runs:
    // from the point snapshot_from on), with the points passed then, for the power losses
    // there.
    std::vector<std::pair<int, disk>> *snapshots = nullptr;
    int snapshot_from = 0;
    bool snapshotting = false;
    // The reads of another user's file contents, and the names of theirs removed.
    std::vector<std::string> foreign_touched;
};

extern world *the_world;

// The run calling, which may be ended here: counts the call and carries out what the
// exploration planned for it (and, with two runs, switches there when scheduled). point:
// the call looks at or changes what another run may see.
run &enter(const char *call, bool point = true);

// The same without counting, for calls the program makes before it can be ended.
run &caller();

// Waits until every thread r started has ended (a run ended where it stood unwinds them).
void join_every_thread(run &r);

} // namespace sim
