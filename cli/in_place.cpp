#include "in_place.h"

#include "convert/convert.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

std::string backup_name(const char *path) {
    const char *dot = strrchr(path, '.');
    std::string name(path, dot ? dot - path : strlen(path));
    return name + ".bak";
}

// The temporary file an interrupt removes: set before the file is created, cleared when
// a failure leaves it behind and before the file itself is rewritten.
static std::atomic<const char *> temp_to_remove{nullptr};

static void remove_temp_on_interrupt() {
    if (const char *name = temp_to_remove.load())
        unlink(name);
}

int run_in_place(const char *path, int mode) {
    const std::string backup = backup_name(path);
    const std::string dir = temp_dir();
    std::string temp;
    if (temp_name(dir, "nivrel.", &temp) != 0) {
        perror(dir.c_str());
        return 1;
    }
    on_interrupt(remove_temp_on_interrupt);
    temp_to_remove = temp.c_str();
    if (convert_file(path, temp.c_str(), mode, CONVERT_NEW_FILE) != 0) {
        temp_to_remove = nullptr;
        return 1;
    }
    if (convert_file(path, backup.c_str(), MODE_COPY, CONVERT_SYNC) != 0) {
        temp_to_remove = nullptr;
        return 1;
    }
    // From here on an interrupt waits: the file is emptied and rewritten, or restored
    // from the backup, before it can end the process.
    hold_interrupts();
    temp_to_remove = nullptr;
    int status = 0;
    if (convert_file(temp.c_str(), path, MODE_COPY, 0) != 0) {
        convert_file(backup.c_str(), path, MODE_COPY, 0);
        status = 1;
    } else {
        unlink(temp.c_str());
    }
    release_interrupts();
    return status;
}
