// The simulated disk's exploration, from the command line:
//
//     simulated_disk [--exhaustive] [--scenario TEXT] [--variant TEXT] [--plants]
//                    [--jobs N] [--shard K/N] [--examples]
//
// Quick by default (the bounds the test suite runs); --exhaustive goes deeper, in every
// scenario and variant. --scenario and --variant keep the rows whose name contains TEXT.
// --plants runs the planted faults instead, each of which must be found. --jobs runs that
// many processes at once; --shard K/N keeps every Nth row from the Kth. --examples prints the first
// lost states, the first needless refusal and the first leftover of each row. Prints a line per
// row, the states explored and what was lost; exits 1 when anything was lost (or a planted fault
// was not found).
#include "explore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace sim;

namespace {

struct row {
    const scenario *s;
    const variant_spec *v;
    plant p;
};

struct options {
    bool exhaustive = false, plants = false, examples = false;
    const char *scenario_part = "", *variant_part = "";
    int jobs = 1;
    int shard = 0, shards = 1; // only the rows i with i % shards == shard
};

// The rows of the quick form: each scenario in the variants that show most of it.
bool in_quick_form(const scenario &s, const variant_spec &v) {
    // A whole tree's: where marks are kept on files, with and without a lasting identity
    // (two runs at once, with one); the other variants, where it refuses every file, in the
    // exhaustive form.
    if (!s.tree.empty())
        return v.name == "attributes" ||
               (v.name == "attributes, no lasting identity" && s.first.size() == 1);
    const bool two_runs = s.first.size() == 2, foreign = s.shared;
    if (two_runs)
        return v.name == "attributes" || v.name == "no attributes";
    if (foreign)
        return v.name == "attributes" || v.name == "no attributes";
    return v.name != "attributes, a directory only searched";
}

std::vector<row> rows_of(const options &o) {
    std::vector<row> rows;
    if (o.plants) {
        static const plant plants[] = {
            {"the new backup's flushes taken out", "backup"},
            {"the file's flushes taken out", "file"},
            {"the directory's flush taken out", "directory"},
            {"the directory's flushes after the file's first write", "late directory flush"}};
        for (const plant &p : plants)
            for (const variant_spec &v : variants())
                if (v.name == "attributes" || v.name == "no attributes")
                    rows.push_back({&scenarios()[0], &v, p});
        return rows;
    }
    for (const scenario &s : scenarios())
        for (const variant_spec &v : variants())
            if (strstr(s.name.c_str(), o.scenario_part) && strstr(v.name.c_str(), o.variant_part) &&
                (o.exhaustive || in_quick_form(s, v)))
                rows.push_back({&s, &v, {}});
    return rows;
}

// Explores r and prints its line. Returns whether it failed.
bool run_row(const row &r, const options &o) {
    bounds b;
    // A planted fault is looked for with every subset of a few pending operations.
    if (o.exhaustive || r.p.name) {
        b.preemptions = 3;
        b.all_subsets_up_to = 8;
        b.seeded_subsets = 24;
    }
    const tally t = explore(*r.s, *r.v, b, r.p);
    std::string line = "simulated disk, " + r.s->name + ", " + r.v->name;
    if (r.p.name)
        line += std::string(", planted: ") + r.p.name;
    printf("%s: %ld states, %ld lost; %ld refused needlessly, %ld left leftovers\n", line.c_str(),
           t.states, t.lost, t.needless, t.leftovers);
    if (o.examples) {
        for (const std::string &e : t.examples)
            printf("  LOST: %s", e.c_str());
        if (!t.needless_example.empty())
            printf("  REFUSED NEEDLESSLY: %s", t.needless_example.c_str());
        if (!t.leftover_example.empty())
            printf("  LEFTOVER: %s", t.leftover_example.c_str());
    }
    fflush(stdout);
    return r.p.name ? t.lost == 0 : t.lost > 0;
}

} // namespace

int main(int argc, char *argv[]) {
    options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--exhaustive")
            o.exhaustive = true;
        else if (a == "--plants")
            o.plants = true;
        else if (a == "--examples")
            o.examples = true;
        else if (a == "--scenario" && i + 1 < argc)
            o.scenario_part = argv[++i];
        else if (a == "--variant" && i + 1 < argc)
            o.variant_part = argv[++i];
        else if (a == "--jobs" && i + 1 < argc)
            o.jobs = atoi(argv[++i]);
        else if (a == "--shard" && i + 1 < argc &&
                 sscanf(argv[i + 1], "%d/%d", &o.shard, &o.shards) == 2)
            i++;
        else {
            fprintf(stderr, "usage: simulated_disk [--exhaustive] [--scenario TEXT] [--variant "
                            "TEXT] [--plants] [--jobs N] [--shard K/N] [--examples]\n");
            return 2;
        }
    }
    std::vector<row> rows;
    const std::vector<row> all = rows_of(o);
    for (size_t i = 0; i < all.size(); i++)
        if (static_cast<int>(i % o.shards) == o.shard)
            rows.push_back(all[i]);
    // Each job a process of its own: the program keeps process-wide state.
    std::vector<pid_t> children;
    for (int job = 0; job < o.jobs; job++) {
        const pid_t pid = o.jobs > 1 ? fork() : 0;
        if (pid > 0) {
            children.push_back(pid);
            continue;
        }
        bool failed = false;
        for (size_t i = job; i < rows.size(); i += o.jobs)
            failed = run_row(rows[i], o) || failed;
        if (o.jobs > 1)
            _exit(failed ? 1 : 0);
        return failed ? 1 : 0;
    }
    bool failed = false;
    for (pid_t pid : children) {
        int status;
        waitpid(pid, &status, 0);
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    printf("%zu rows, %s\n", rows.size(), failed ? "some failed" : "none failed");
    return failed ? 1 : 0;
}
