// A file to convert in a scratch directory, a private directory for temporary files
// (TMP) and ways to run nivrel there, directly or under strace; the mark of a rewrite.
#pragma once

#include "files.h"
#include "hold.h"
#include "mounts.h"
#include "run.h"

#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <sys/xattr.h>

inline const std::string text = "one\r\ntwo\r\n";
inline const std::string unix_text = "one\ntwo\n";

// The extended attribute that marks a backup, and its file, while the file is rewritten.
inline const char rewrite_mark[] = "user.nivrel.rewriting";

// Whether the file at path carries that mark.
inline bool has_mark(const std::string &path) {
    return getxattr(path.c_str(), rewrite_mark, nullptr, 0) >= 0;
}

// The name under which the new backup for the backup name base is made, before it is put
// in place: ".nivrel." and base's 64-bit FNV-1a hash in sixteen hex digits.
inline std::string new_backup_name(const std::string &base) {
    uint64_t h = 14695981039346656037u;
    for (unsigned char c : base)
        h = (h ^ c) * 1099511628211u;
    char name[32];
    snprintf(name, sizeof name, ".nivrel.%016llx", static_cast<unsigned long long>(h));
    return name;
}

// The name of user uid, as the program names it.
inline std::string user_called(uid_t uid) {
    const passwd *pw = getpwuid(uid);
    return "user " +
           (pw ? std::string(pw->pw_name) + " (" + std::to_string(uid) + ")" : std::to_string(uid));
}

struct in_place : testing::Test {
    scratch_dir dir, tmp;
    // Runs the program with args in dir, its temporary files in tmp alone; as 65534 where
    // asked and the tests run as root.
    run_result run(const std::vector<std::string> &args, bool as_ordinary_user = false) {
        return run_nivrel(args, {.cwd = dir.path(),
                                 .env = {"TMP=" + tmp.path()},
                                 .unset = {"TMPDIR"},
                                 .as_ordinary_user = as_ordinary_user});
    }
    // The run of the program with args in dir under strace with injections, for
    // start_traced or run_traced.
    traced_run under_strace(const std::string &injections, const std::string &args) const {
        return {.cwd = dir.path(), .tmp = tmp.path(), .injections = injections, .args = args};
    }
    // The temporary files left in tmp.
    std::vector<std::string> temp_files() {
        return entries_with_prefix(tmp.path(), "nivrel.");
    }
    // New backups not yet renamed into place, and records not yet whole, in the file's
    // directory.
    std::vector<std::string> partial_backups() {
        return entries_with_prefix(dir.path(), ".nivrel.");
    }
    // The one temporary file a failed run leaves behind.
    std::string only_temp_file() {
        std::vector<std::string> found = temp_files();
        return found.size() == 1 ? found[0] : "";
    }
};

// A test on one kind of file system, as test_directory names them: dir holds its files
// there; tmp is a private TMP beside the test's own directory.
struct on_file_system : testing::TestWithParam<const char *> {
    scratch_dir scratch, tmp;
    std::unique_ptr<test_mount> mounted;
    std::string dir;
    bool attributes = false; // whether that file system keeps user extended attributes

    void SetUp() override {
        std::string why;
        dir = test_directory(GetParam(), scratch, &mounted, &why);
        if (dir.empty())
            GTEST_SKIP() << why;
        attributes = keeps_user_attributes(dir);
    }
};
