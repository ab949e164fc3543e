// Recovery's table, row by row, on real file systems: for each state of what earlier runs
// left at a backup name, in the order the table gives them, the state made as the program
// itself leaves it where it can (a run killed by strace at a chosen call, or held there
// while the next one runs), else by hand (another user's file, a mark's text changed, a
// rename that a power loss lost); and what the next run must do with it: its status, its
// message, and what is on disk afterwards. A run that refuses changes nothing at all; one
// that goes on leaves the file converted, its backup the text it had, and no private
// name, record or mark behind.
#include "hold.h"
#include "in_place_fixture.h"

#include <csignal>
#include <map>
#include <ostream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const std::string md_text = "markdown\r\n";
const std::string older_backup = "an older backup\n";
// The file's text after a run with -a: a run killed once it was converted.
const std::string added_text = "one\r\n\ntwo\r\n\n";
// The private names of f.bak and n.bak: their new backups, and f.bak's claim in records.
const std::string fresh_f = new_backup_name("f.bak"), fresh_n = new_backup_name("n.bak");
const std::string claim_f = fresh_f + ".record";
const std::string record_f = "f.bak.nivrel-rewriting";
// The user a test gives files to, who is neither the runner nor the file's owner.
constexpr uid_t other_uid = 4321;

// What is at one name: its kind, what it holds (a link's target), its mark, owner and bits.
struct entry {
    char kind = '?'; // f(ile), d(irectory), l(ink), or ? for anything else
    std::string content, mark;
    uid_t owner = 0;
    mode_t mode = 0;
    bool operator==(const entry &) const = default;
};

std::ostream &operator<<(std::ostream &out, const entry &e) {
    return out << e.kind << " \"" << e.content << "\" mark \"" << e.mark << "\" owner " << e.owner
               << " mode " << std::oct << e.mode << std::dec;
}

// Every name under a directory, by its path from there.
using disk = std::map<std::string, entry>;

void add_entries(const std::string &dir, const std::string &prefix, disk *found) {
    for (const std::string &path : entries_with_prefix(dir, "")) {
        const std::string name = path.substr(dir.size() + 1);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        entry e{.owner = st.st_uid, .mode = st.st_mode & 07777};
        char value[512];
        if (S_ISREG(st.st_mode)) {
            e.kind = 'f';
            e.content = read_file(path);
            const ssize_t len = getxattr(path.c_str(), rewrite_mark, value, sizeof value);
            e.mark = len < 0 ? "" : std::string(value, static_cast<size_t>(len));
        } else if (S_ISLNK(st.st_mode)) {
            e.kind = 'l';
            const ssize_t len = readlink(path.c_str(), value, sizeof value);
            e.content = len < 0 ? "" : std::string(value, static_cast<size_t>(len));
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = 'd';
            add_entries(path, prefix + name + "/", found);
        }
        (*found)[prefix + name] = e;
    }
}

disk snapshot(const std::string &dir) {
    disk found;
    add_entries(dir, "", &found);
    return found;
}

// What a run that went on must leave, from what was there before it: the leftovers of
// earlier runs (private names, records) gone, no mark anywhere, and the names after
// lists holding what it gives; owners and bits are the run's to set.
disk after_going_on(const disk &before,
                    const std::vector<std::pair<std::string, std::string>> &after) {
    disk expected;
    for (const auto &[name, e] : before) {
        const std::string base = name.substr(name.rfind('/') + 1);
        if (!base.starts_with(".nivrel.") && !base.ends_with(".nivrel-rewriting"))
            expected[name] = {.kind = e.kind, .content = e.content};
    }
    for (const auto &[name, content] : after)
        expected[name] = {.kind = 'f', .content = content};
    return expected;
}

// Only what after_going_on says: kinds, contents and marks.
disk contents_and_marks(disk d) {
    for (auto &[name, e] : d)
        e.owner = 0, e.mode = 0;
    return d;
}

// One row's directory on the file system under test, its own TMP, and the run it holds
// stopped, if any, while the next run looks.
struct row_dir {
    std::string dir, tmp;
    bool attributes;
    tracer held;
    pid_t held_at = -1;

    std::string at(const std::string &name) const {
        return dir + "/" + name;
    }
    // Writes name with content, given to the ordinary user where asked.
    void file(const std::string &name, const std::string &content = text, bool ordinary = false) {
        write_file(at(name), content);
        if (ordinary)
            give_to_ordinary_user(at(name));
    }
    void give(const std::string &name, uid_t uid) {
        EXPECT_EQ(lchown(at(name).c_str(), uid, uid), 0) << name;
    }
    void move(const std::string &from, const std::string &to) {
        EXPECT_EQ(rename(at(from).c_str(), at(to).c_str()), 0) << from;
    }
    void remove(const std::string &name) {
        EXPECT_EQ(unlink(at(name).c_str()), 0) << name;
    }
    void directory(const std::string &name) {
        EXPECT_EQ(mkdir(at(name).c_str(), 0755), 0) << name;
    }
    void link_to(const std::string &file, const std::string &name) {
        EXPECT_EQ(link(at(file).c_str(), at(name).c_str()), 0) << name;
    }
    void set_mark(const std::string &name, const std::string &value) {
        EXPECT_EQ(setxattr(at(name).c_str(), rewrite_mark, value.data(), value.size(), 0), 0);
    }
    traced_run traced(const std::string &injections, const std::string &args,
                      const std::string &as) const {
        return {.cwd = dir,
                .tmp = tmp,
                .injections = injections,
                .args = args,
                .err = tmp + "/" + as + ".err",
                .log = tmp + "/" + as + ".trace"};
    }

    // Runs nivrel with args under strace, which kills it (SIGKILL on entry to a call, so
    // that the call is never made) where injection says.
    void run_killed(const std::string &args, const std::string &injection) {
        const run_result r = run_traced(traced(injection, args, "killed"));
        EXPECT_EQ(r.signal, SIGKILL) << args << " under " << injection << ": " << r.err;
    }
    // The moments a run on name is killed at. Just after its claim and the directory's
    // flush, before the new backup is made (where marks are kept in records only).
    void kill_before_the_new_backup(const std::string &name) {
        run_killed("-k " + name, "-e inject=fsync:signal=SIGKILL:when=1");
    }
    // Once the new backup is made, before its mark (or its record) is written: by the
    // full name, as strace matches a descriptor's, of a file made after it started.
    void kill_before_marking_the_new_backup(const std::string &name) {
        const std::string fresh = at(new_backup_name(name.substr(0, name.rfind('.')) + ".bak"));
        run_killed("-k " + name,
                   attributes ? "-P " + fresh + " -e inject=fsetxattr:signal=SIGKILL:when=1"
                              : "-P " + fresh + ".record -e inject=write:signal=SIGKILL:when=1");
    }
    // At the rename that puts the new backup in place, filled, flushed and marked.
    void kill_at_the_rename(const std::string &name) {
        run_killed("-k " + name, "-e inject=?renameat,?renameat2,?rename:signal=SIGKILL:when=1");
    }
    // With the backup in place and marked, before the file is marked.
    void kill_before_marking_the_file(const std::string &name) {
        run_killed("-k " + name, "-P " + name + " -e inject=fsetxattr:signal=SIGKILL:when=1");
    }
    // With the file marked too (where it can be) and flushed, before it is written.
    void kill_before_writing_the_file(const std::string &name) {
        run_killed("-k " + name, "-P " + name + " -e inject=fsync:signal=SIGKILL:when=1");
    }
    // With the file written over, before it is cut: neither its old text nor its new.
    void kill_during_the_rewrite(const std::string &name) {
        run_killed("-k " + name,
                   "-P " + name + " -e inject=?ftruncate,?ftruncate64:signal=SIGKILL:when=1");
    }
    // With the file converted under option and flushed, before its marks are cleared.
    void kill_before_clearing_the_marks(const std::string &name, const std::string &option) {
        run_killed(option + " " + name,
                   "-P " + name + " -e inject=fremovexattr:signal=SIGKILL:when=1");
    }
    // Starts nivrel with args and holds it stopped where stop says, until the row is done.
    void hold(const std::string &args, const std::string &stop) {
        held = start_traced(traced(stop, args, "held"));
        held_at = wait_for_stop(held);
    }
};

// Where a row's state can be had: where marks are kept on files, in records, or both.
enum class keeping { attributes, records, either };

// What else a row needs.
enum class needs {
    nothing,
    ordinary_runner,   // the next run as an ordinary user: 65534 where the tests run as root
    other_user,        // root, to give a file to another user, on a file system keeping owners
    root_then_ordinary // both: a run by root, then the next run as 65534
};

// One row: the state, in the words of recovery's table; how it is made; and what the
// next run, nivrel -k on run_on (under strace with injection, where one is given), must
// do: say said and exit 1, changing nothing; or, where said is "", exit 0 having
// converted, the names after lists holding what it gives them.
struct table_row {
    const char *on_disk;
    keeping where;
    needs need = needs::nothing;
    void (*make)(row_dir &);
    const char *run_on = "f.txt";
    std::string injection;
    std::string said;
    std::vector<std::pair<std::string, std::string>> after;
};

// Whether the next run on row's state is an ordinary user's.
bool runs_as_ordinary_user(const table_row &row) {
    return row.need == needs::ordinary_runner || row.need == needs::root_then_ordinary;
}

// The converted text and the backup of a run on f.txt as the tests write it.
const std::vector<std::pair<std::string, std::string>> converted = {{"f.txt", unix_text},
                                                                    {"f.bak", text}};

std::vector<table_row> table_rows() {
    const std::string other = user_called(other_uid);
    const std::string untrusted = "f.txt: The mark of an unfinished rewrite on f.bak is not "
                                  "trusted: ";
    const std::string neither =
        " belongs to " + other + ", neither this file's owner nor the runner; left as it is\n";
    const std::string in_the_way = " is in the way: it is not a file this program makes; left as "
                                   "it is\n";
    const std::string cannot_look = "f.txt: Cannot look for the mark of an unfinished rewrite on ";
    const std::string cannot_be_made_out = "f.txt: The mark of an unfinished rewrite on ";
    const std::string stopped = ": An earlier run was stopped while rewriting it; its old text "
                                "is in ";
    const std::string holds_f_txt = " holds the old text of f.txt, whose rewrite is unfinished; "
                                    "left as it is\n";
    const std::string no_descriptor = " -e inject=openat:error=EMFILE:when=1";
    const char *const nothing_unfinished =
        "nothing unfinished: no marks, or those of runs that finished or never began";
    return {
        {.on_disk = "a run is making a backup under this name now",
         .where = keeping::either,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.file("f.md", md_text);
                 // f.md's run, which shares f.bak, holds its claim from before it converts.
                 d.hold("-k f.md", stop_after("fsync"));
             },
         .said = "f.txt: Another run is making a backup named f.bak now; try again later\n"},

        {.on_disk = "something else at the new backup's name",
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.directory(fresh_f);
             },
         .said = "f.txt: " + fresh_f + in_the_way},
        {.on_disk = "something else at the new backup's name",
         .where = keeping::records,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.directory(claim_f);
             },
         .said = "f.txt: " + claim_f + in_the_way},
        // A gone run's claim, and something else where its new backup would be: the
        // message names what is in the way.
        {.on_disk = "something else at the new backup's name",
         .where = keeping::records,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_before_the_new_backup("f.txt");
                 d.directory(fresh_f);
             },
         .said = "f.txt: " + fresh_f + in_the_way},

        {.on_disk = "a gone run's claim that someone else made",
         .where = keeping::attributes,
         .need = needs::other_user,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_at_the_rename("f.txt");
                 d.give(fresh_f, other_uid);
             },
         .said = untrusted + fresh_f + neither},
        {.on_disk = "a gone run's claim that someone else made",
         .where = keeping::records,
         .need = needs::other_user,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_at_the_rename("f.txt");
                 d.give(claim_f, other_uid);
             },
         .said = untrusted + claim_f + neither},
        // The new backup under the claim is the other user's, the claim the runner's: the
        // message names the new backup.
        {.on_disk = "a gone run's claim that someone else made",
         .where = keeping::records,
         .need = needs::other_user,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_at_the_rename("f.txt");
                 d.give(fresh_f, other_uid);
             },
         .said = untrusted + fresh_f + neither},

        // A power loss that lost the new backup's flushed rename once the rewrite had begun
        // (a kill never loses it), made by renaming the backup back.
        {.on_disk = "a gone run's new backup, the only whole copy of its file",
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_during_the_rewrite("f.txt");
                 d.move("f.bak", fresh_f);
             },
         .said = "f.txt" + stopped + fresh_f + "\n"},
        // The same, seen by a run on f.md, which shares the backup name.
        {.on_disk = "a gone run's new backup, the only whole copy of its file",
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.file("f.md", md_text);
                 d.kill_during_the_rewrite("f.txt");
                 d.move("f.bak", fresh_f);
             },
         .run_on = "f.md",
         .said = "f.md: " + fresh_f + holds_f_txt},

        {.on_disk = "a gone run's claim, never put in place",
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_before_marking_the_new_backup("f.txt");
             },
         .after = converted},
        // Its new backup whole and marked, an older backup at the name.
        {.on_disk = "a gone run's claim, never put in place",
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.file("f.bak", older_backup);
                 d.kill_at_the_rename("f.txt");
             },
         .after = converted},
        // The claim alone.
        {.on_disk = "a gone run's claim, never put in place",
         .where = keeping::records,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_before_the_new_backup("f.txt");
             },
         .after = converted},
        // The claim and the new backup made under it.
        {.on_disk = "a gone run's claim, never put in place",
         .where = keeping::records,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.file("f.bak", older_backup);
                 d.kill_before_marking_the_new_backup("f.txt");
             },
         .after = converted},

        {.on_disk = "a directory that takes no new file",
         .where = keeping::either,
         .need = needs::ordinary_runner,
         .make =
             [](row_dir &d) {
                 d.file("f.txt", text, true);
                 chmod(d.dir.c_str(), 0555);
             },
         .said = "f.bak: Permission denied\n"},

        // Root's run on user 65534's file, killed while its claim is a file only root may
        // read; then that user's run.
        {.on_disk = "the claim's name cannot be looked at",
         .where = keeping::attributes,
         .need = needs::root_then_ordinary,
         .make =
             [](row_dir &d) {
                 d.file("f.txt", text, true);
                 d.kill_before_marking_the_new_backup("f.txt");
             },
         .said = cannot_look + fresh_f + "; left as it is: Permission denied\n"},
        {.on_disk = "the claim's name cannot be looked at",
         .where = keeping::records,
         .need = needs::root_then_ordinary,
         .make =
             [](row_dir &d) {
                 d.file("f.txt", text, true);
                 d.kill_before_the_new_backup("f.txt");
             },
         .said = cannot_look + claim_f + "; left as it is: Permission denied\n"},

        // No descriptor left for the backup that the file's mark names.
        {.on_disk = "the file's own mark cannot be read",
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_during_the_rewrite("f.txt");
             },
         .injection = "-P f.bak" + no_descriptor,
         .said = cannot_look + "f.bak; left as it is: Too many open files\n"},
        // Through a hard link: the backup the file's mark names, beside the other name, is
        // the one named.
        {.on_disk = "the file's own mark cannot be read",
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("n.txt");
                 d.link_to("n.txt", "o.txt");
                 d.kill_during_the_rewrite("n.txt");
             },
         .run_on = "o.txt",
         .injection = "-P n.bak" + no_descriptor,
         .said = "o.txt: Cannot look for the mark of an unfinished rewrite on n.bak; left as it "
                 "is: Too many open files\n"},

        // The file unmarked; no descriptor left for the backup, or for its record.
        {.on_disk = "the backup name cannot be looked at",
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_before_marking_the_file("f.txt");
             },
         .injection = "-P f.bak" + no_descriptor,
         .said = cannot_look + "f.bak; left as it is: Too many open files\n"},
        {.on_disk = "the backup name cannot be looked at",
         .where = keeping::records,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_before_marking_the_file("f.txt");
             },
         .injection = "-P " + record_f + no_descriptor,
         .said = cannot_look + "f.bak; left as it is: Too many open files\n"},

        // A genuine mark naming the file, whole beside it, given to another user: on the
        // backup; on the record; on the record, the backup given.
        {.on_disk = "a mark someone else made",
         .where = keeping::attributes,
         .need = needs::other_user,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_before_marking_the_file("f.txt");
                 d.give("f.bak", other_uid);
             },
         .said = untrusted + "f.bak" + neither},
        {.on_disk = "a mark someone else made",
         .where = keeping::records,
         .need = needs::other_user,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_before_marking_the_file("f.txt");
                 d.give(record_f, other_uid);
             },
         .said = untrusted + record_f + neither},
        {.on_disk = "a mark someone else made",
         .where = keeping::records,
         .need = needs::other_user,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_before_marking_the_file("f.txt");
                 d.give("f.bak", other_uid);
             },
         .said = untrusted + "f.bak" + neither},

        {.on_disk = "something else at the new backup's name",
         .where = keeping::records,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.directory(fresh_f);
             },
         .said = "f.txt: " + fresh_f + in_the_way},

        {.on_disk = "another user's file at the backup name",
         .where = keeping::either,
         .need = needs::other_user,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.file("f.bak", older_backup);
                 d.give("f.bak", other_uid);
             },
         .said = "f.txt: f.bak" + neither},

        // A genuine mark, or record, whose text was changed.
        {.on_disk = "a mark or record this program did not write",
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_before_marking_the_file("f.txt");
                 d.set_mark("f.bak", "file=changed");
             },
         .said = cannot_be_made_out + "f.bak cannot be made out; left as it is\n"},
        {.on_disk = "a mark or record this program did not write",
         .where = keeping::records,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_before_marking_the_file("f.txt");
                 d.file(record_f, "file=changed");
             },
         .said = cannot_be_made_out + record_f + " cannot be made out; left as it is\n"},

        {.on_disk = "another file's old text, which a run is rewriting now",
         .where = keeping::either,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.file("f.md", md_text);
                 // f.txt's run, held with its file written, before its marks are cleared.
                 d.hold("-k f.txt", stop_after("fdatasync"));
             },
         .run_on = "f.md",
         .said = "f.md: f.bak holds the old text of f.txt, which another run is rewriting now; "
                 "try again later\n"},

        {.on_disk = "another file's old text, that file cut or gone",
         .where = keeping::either,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.file("f.md", md_text);
                 d.kill_during_the_rewrite("f.txt");
             },
         .run_on = "f.md",
         .said = "f.md: f.bak" + holds_f_txt},
        {.on_disk = "another file's old text, that file cut or gone",
         .where = keeping::either,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.file("f.md", md_text);
                 d.kill_during_the_rewrite("f.txt");
                 d.remove("f.txt");
             },
         .run_on = "f.md",
         .said = "f.md: f.bak" + holds_f_txt},

        {.on_disk = "this file's old text, the file cut",
         .where = keeping::either,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_during_the_rewrite("f.txt");
             },
         .said = "f.txt" + stopped + "f.bak\n"},
        // A power loss that lost the new backup's flushed rename and kept its record's.
        {.on_disk = "this file's old text, the file cut",
         .where = keeping::records,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_during_the_rewrite("f.txt");
                 d.move("f.bak", fresh_f);
             },
         .said = "f.txt" + stopped + fresh_f + "\n"},

        // The run is on another name of the file, o.txt, whose backup name is o.bak.
        {.on_disk = "the file cut beside the backup its own mark names",
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("n.txt");
                 d.link_to("n.txt", "o.txt");
                 d.kill_during_the_rewrite("n.txt");
             },
         .run_on = "o.txt",
         .said = "o.txt" + stopped + "n.bak\n"},
        // The same, where a power loss lost n.bak's rename.
        {.on_disk = "the file cut beside the backup its own mark names",
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("n.txt");
                 d.link_to("n.txt", "o.txt");
                 d.kill_during_the_rewrite("n.txt");
                 d.move("n.bak", fresh_n);
             },
         .run_on = "o.txt",
         .said = "o.txt" + stopped + fresh_n + "\n"},

        {.on_disk = "the file marked, its backup beside another of its names",
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("n.txt");
                 d.directory("sub");
                 d.link_to("n.txt", "sub/o.txt");
                 d.kill_during_the_rewrite("n.txt");
             },
         .run_on = "sub/o.txt",
         .said = "sub/o.txt: An earlier run was stopped while rewriting it under another of its "
                 "names; its old text is in a backup named n.bak beside that name\n"},

        // The user removed the backup.
        {.on_disk = "the file marked, its backup gone",
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_during_the_rewrite("f.txt");
                 d.remove("f.bak");
             },
         .said = "f.txt: An earlier run was stopped while rewriting it, and f.bak, the backup its "
                 "mark names, is gone: whether it is whole cannot be told; left as it is\n"},

        // A record whose backup the user removed, as the file's mark above.
        {.on_disk = "a record whose backup is gone",
         .where = keeping::records,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_during_the_rewrite("f.txt");
                 d.remove("f.bak");
             },
         .said = "f.txt: An earlier run was stopped while rewriting it, and f.bak, the backup its "
                 "mark names, is gone: whether it is whole cannot be told; left as it is\n"},

        // An older backup, unmarked.
        {.on_disk = nothing_unfinished,
         .where = keeping::either,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.file("f.bak", older_backup);
             },
         .after = converted},
        // A run that never began its rewrite: the backup marked, the file whole; the file
        // marked too.
        {.on_disk = nothing_unfinished,
         .where = keeping::either,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_before_marking_the_file("f.txt");
             },
         .after = converted},
        {.on_disk = nothing_unfinished,
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_before_writing_the_file("f.txt");
             },
         .after = converted},
        // A run under -a that finished, its marks left: the file is its backup converted
        // under the mode the mark names.
        {.on_disk = nothing_unfinished,
         .where = keeping::either,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.kill_before_clearing_the_marks("f.txt", "-a");
             },
         .after = {{"f.txt", "one\n\ntwo\n\n"}, {"f.bak", added_text}}},
        // f.txt's run never began its rewrite; f.md's run takes f.bak, clearing the marks
        // that name it.
        {.on_disk = nothing_unfinished,
         .where = keeping::either,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.file("f.md", md_text);
                 d.kill_before_writing_the_file("f.txt");
             },
         .run_on = "f.md",
         .after = {{"f.md", "markdown\n"}, {"f.bak", md_text}}},
        // The run on n.txt never began its rewrite; the run through o.txt clears n.bak's
        // mark and makes o.bak.
        {.on_disk = nothing_unfinished,
         .where = keeping::attributes,
         .make =
             [](row_dir &d) {
                 d.file("n.txt");
                 d.link_to("n.txt", "o.txt");
                 d.kill_before_writing_the_file("n.txt");
             },
         .run_on = "o.txt",
         .after = {{"o.txt", unix_text}, {"n.txt", unix_text}, {"o.bak", text}, {"n.bak", text}}},
        // A new backup whose claim is gone: a power loss that kept the claim's removal but
        // not the new backup's.
        {.on_disk = nothing_unfinished,
         .where = keeping::records,
         .make =
             [](row_dir &d) {
                 d.file("f.txt");
                 d.file(fresh_f, "one\r\n");
             },
         .after = converted},
    };
}

// The file systems the table runs on: the test's own directory, wherever TMPDIR is (it
// keeps attributes, mostly), and, mounted by root, ramfs and exFAT, which keep none.
const char *const kinds[] = {"scratch", "ramfs", "exfat"};

struct recovery_table : on_file_system {
    bool owners = true; // whether that file system keeps owners

    void SetUp() override {
        on_file_system::SetUp();
        if (IsSkipped())
            return;
        if (!attributes && !mounted)
            std::cout << "the scratch directory keeps no user attributes: the rows where marks "
                         "are kept on files are left out\n";
        if (geteuid() == 0) {
            const std::string probe = dir + "/owner-probe";
            write_file(probe, "");
            struct stat st;
            owners = lchown(probe.c_str(), other_uid, other_uid) == 0 &&
                     lstat(probe.c_str(), &st) == 0 && st.st_uid == other_uid;
            unlink(probe.c_str());
        }
    }
    // Whether row can be had here; when not, why.
    bool can_have(const table_row &row, std::string *why) const {
        if (row.where != keeping::either && (row.where == keeping::attributes) != attributes)
            return false;
        if ((row.need == needs::other_user || row.need == needs::root_then_ordinary) &&
            geteuid() != 0)
            *why = "needs root to act as two users";
        else if (row.need != needs::nothing && !owners)
            *why = "this file system keeps no owners or permission bits";
        else if (runs_as_ordinary_user(row) && !ordinary_user_can_run(why))
            return false;
        return why->empty();
    }
    // A fresh directory for row number, on the file system under test, with its own TMP.
    row_dir directory_for(int number) const {
        row_dir d{.dir = dir + "/" + std::to_string(number),
                  .tmp = tmp / std::to_string(number),
                  .attributes = attributes};
        for (const std::string &path : {d.dir, d.tmp}) {
            mkdir(path.c_str(), 0755);
            chmod(path.c_str(), 01777);
        }
        return d;
    }
};

INSTANTIATE_TEST_SUITE_P(FileSystems, recovery_table, testing::ValuesIn(kinds));

size_t temp_files(const row_dir &d) {
    return entries_with_prefix(d.tmp, "nivrel.").size();
}

// The next run on the row's state.
run_result next_run(const row_dir &d, const table_row &row) {
    const bool ordinary = runs_as_ordinary_user(row);
    const std::string args = std::string("-k ") + row.run_on;
    if (row.injection.empty())
        return run_nivrel({"-k", row.run_on}, {.cwd = d.dir,
                                               .env = {"TMP=" + d.tmp},
                                               .unset = {"TMPDIR"},
                                               .as_ordinary_user = ordinary});
    traced_run how = d.traced(row.injection, args, "next");
    how.as_ordinary_user = ordinary;
    return run_traced(how);
}

TEST_P(recovery_table, EveryRow) {
    SKIP_UNLESS(strace_works);
    const std::vector<table_row> rows = table_rows();
    for (size_t i = 0; i < rows.size(); i++) {
        const table_row &row = rows[i];
        const std::string what = "test row " + std::to_string(i + 1) + ", " + row.on_disk;
        std::string why;
        if (!can_have(row, &why)) {
            if (!why.empty())
                std::cout << what << ": skipped: " << why << "\n";
            continue;
        }
        row_dir d = directory_for(static_cast<int>(i + 1));
        row.make(d);
        const disk before = snapshot(d.dir);
        const size_t temps = temp_files(d);
        const run_result r = next_run(d, row);
        chmod(d.dir.c_str(), 01777); // open again, where the row closed it
        const bool goes_on = row.said.empty();
        EXPECT_EQ(r.status, goes_on ? 0 : 1) << what;
        EXPECT_EQ(r.err, row.said) << what;
        if (goes_on)
            EXPECT_EQ(contents_and_marks(snapshot(d.dir)), after_going_on(before, row.after))
                << what;
        else
            EXPECT_EQ(snapshot(d.dir), before) << what;
        EXPECT_EQ(temp_files(d), temps) << what;
        if (d.held_at > 0) {
            const run_result held = finish_traced(d.held, d.held_at);
            EXPECT_EQ(held.status, 0) << what << ": the held run: " << held.err;
        }
    }
}

} // namespace
