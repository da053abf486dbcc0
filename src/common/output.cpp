/*
 * Formats each message into a stack buffer before taking the lock both streams share; longer text
 * is formatted again, straight into the stream.
 */
#include "common/output.h"

#include <cstdarg>
#include <mutex>

namespace {

std::mutex OutputLock;

void writeTo(FILE *stream, const char *format, va_list args) {
    // Format first so the lock is held only for the write itself.
    char small[1024];
    // The first vsnprintf consumes its list; args must stay unread for vfprintf below.
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) return;

    std::lock_guard<std::mutex> guard(OutputLock);
    // At most 1023 characters fit, as the terminating null takes one byte.
    if ((size_t)length < sizeof small)
        fwrite(small, 1, (size_t)length, stream);
    else
        vfprintf(stream, format, args);
    fflush(stream);
}

} // namespace

void writeOut(const char *format, ...) {
    va_list args;
    va_start(args, format);
    writeTo(stdout, format, args);
    va_end(args);
}

void writeErr(const char *format, ...) {
    va_list args;
    va_start(args, format);
    writeTo(stderr, format, args);
    va_end(args);
}
