#pragma once

// The operating system's side of the tablebase files: open, size, read-only mapping of a whole
// file, unmapping. Linux/POSIX.

#include <cstdint>

namespace tb {

// Directory separator written between a directory and a file name.
inline constexpr char TB_DIR_SEPARATOR = '/';

// A read-only descriptor of a regular file, or -1 when there is none (absent, unreadable, a
// directory).
int open_file(const char *path);
void close_file(int fd);

// False when the size cannot be read.
bool file_size(int fd, uint64_t *size);

// Maps the whole file read-only. Null on failure, after writing the system's reason and
// "Could not map <name><suffix> into memory." to standard error. The descriptor may be closed
// afterwards; the mapping stays valid.
const uint8_t *map_table_file(int fd, uint64_t size, const char *name, const char *suffix);

// Failures are reported on standard error and otherwise ignored.
void unmap_table_file(const uint8_t *data, uint64_t size);

} // namespace tb
