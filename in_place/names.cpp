/*
 * Derives the names a run uses from the path it was given, and recognises the private ones again.
 * names_for_backup picks the backup name and names_for_backup_name builds the other names from it,
 * so equal backup names give equal private names. The patterns are spelled out again in
 * is_private_name, so the two must change together.
 */
#include "names.h"

#include "in_place.h"

#include "platform/directory.h"
#include "platform/text.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Replaces the last extension: "d/a.txt" gives "d/a.bak", and so does "d/a.c". A leading dot is no
// extension, so ".rc" gives ".rc.bak".
char *backup_name(const char *path) {
    const char *name = last_component(path);
    const char *dot = strrchr(name, '.');
    return joined(path, dot && dot != name ? dot - path : strlen(path), ".bak");
}

// base points into path's storage, so only path is freed, and base must not be used after that.
name_beside name_beside_path(const char *path, const char *name) {
    name_beside n;
    n.path = joined(path, static_cast<size_t>(last_component(path) - path), name);
    n.base = last_component(n.path);
    return n;
}

void free_name(name_beside *name) {
    free(const_cast<char *>(name->path));
    *name = name_beside{};
}

// FNV-1a, 64 bits: the same on every platform and in every version, which the names
// derived from it must be.
static uint64_t name_hash(const char *name) {
    uint64_t h = 14695981039346656037u;
    // Bytes are taken as unsigned: with a signed char, those above 0x7f would hash differently.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
        h = (h ^ *p) * 1099511628211u;
    return h;
}

backup_names names_for_backup_name(const char *path, const char *base) {
    backup_names n;
    n.backup = name_beside_path(path, base);
    // The hash is padded to 16 digits, so fresh takes 25 bytes with its NUL and record_new 32.
    char fresh[32], record_new[48];
    snprintf(fresh, sizeof fresh, ".nivrel.%016" PRIx64, name_hash(base));
    snprintf(record_new, sizeof record_new, "%s.record", fresh);
    n.fresh = name_beside_path(path, fresh);
    n.record_new = name_beside_path(path, record_new);
    char *record = joined(base, strlen(base), ".nivrel-rewriting");
    n.record = name_beside_path(path, record);
    free(record);
    return n;
}

bool is_private_name(const char *name) {
    static const char fresh[] = ".nivrel.", record_new[] = ".record",
                      record[] = ".nivrel-rewriting";
    const size_t len = strlen(name), record_len = sizeof record - 1;
    // The length must be greater, so the bare suffix with no backup name before it is no record.
    if (len > record_len && strcmp(name + len - record_len, record) == 0)
        return true;
    if (strncmp(name, fresh, sizeof fresh - 1) != 0)
        return false;
    const char *hash = name + sizeof fresh - 1, *end = hash;
    while ((*end >= '0' && *end <= '9') || (*end >= 'a' && *end <= 'f'))
        end++;
    // Exactly 16 lowercase digits count, as names_for_backup_name prints them; 15, 17 or an
    // uppercase digit fail.
    return end - hash == 16 && (*end == '\0' || strcmp(end, record_new) == 0);
}

backup_names names_for_backup(const char *path) {
    char *backup = backup_name(path);
    backup_names n = names_for_backup_name(path, last_component(backup));
    free(backup);
    return n;
}

void free_names(backup_names *names) {
    free_name(&names->backup);
    free_name(&names->fresh);
    free_name(&names->record);
    free_name(&names->record_new);
}

char *new_temp_name(size_t *prefix_len) {
    char *dir = temp_dir();
    const size_t dir_len = strlen(dir);
    // "/tmp" and "/tmp/" both lead to "/tmp/nivrel."; the length test keeps an empty name from
    // being read before its start.
    const bool ends_in_separator = dir_len > 0 && is_separator(dir[dir_len - 1]);
    char *dir_and_separator = joined(dir, dir_len, ends_in_separator ? "" : directory_separator);
    free(dir);
    char *prefix = joined(dir_and_separator, strlen(dir_and_separator), "nivrel.");
    free(dir_and_separator);
    *prefix_len = strlen(prefix);
    // Room for the number: as many digits as it can have.
    char digits[private_name_digits + 1];
    memset(digits, '0', private_name_digits);
    digits[private_name_digits] = '\0';
    char *name = joined(prefix, *prefix_len, digits);
    free(prefix);
    pick_private_name(nullptr, name, *prefix_len);
    return name;
}
