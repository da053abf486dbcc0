// POSIX file access and memory mapping for the tablebase files.

#include "tablebase/mapping.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/output.h"

namespace tb {

int open_file(const char *path) {
    // Non-blocking, so that a pipe with a table's name is refused instead of waiting for a writer;
    // for the regular files kept, the flag changes nothing.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

void close_file(int fd) {
    if (fd >= 0) close(fd);
}

bool file_size(int fd, uint64_t *size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0) return false;
    *size = (uint64_t)st.st_size;
    return true;
}

const uint8_t *map_table_file(int fd, uint64_t size, const char *name, const char *suffix) {
    void *data = size == 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        int error = size == 0 ? EINVAL : errno;
        writeErr("mmap() failed, error = %d (%s).\n", error, strerror(error));
        writeErr("Could not map %s%s into memory.\n", name, suffix);
        return nullptr;
    }
    return (const uint8_t *)data;
}

void unmap_table_file(const uint8_t *data, uint64_t size) {
    if (data && munmap((void *)data, size) != 0)
        writeErr("unmap failed, error code %d (%s)\n", errno, strerror(errno));
}

} // namespace tb
