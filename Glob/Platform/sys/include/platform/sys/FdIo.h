#pragma once
// Reading and writing a descriptor without waiting: the raw I/O of ports on
// descriptors (serial lines, sockets, pipes). All calls give 0 or an errno
// value and retry on EINTR.
#include <cstddef>

namespace sys {

// Takes what is there at once, also from a descriptor that blocks: 0 with
// `got` 0 when nothing is there (also on a raw terminal, which reads 0
// bytes then); EPIPE at end of file (the far end hung up or closed); any
// other failure its errno.
int ReadNow(int fd, void* buffer, size_t size, size_t& got);
// Writes what the descriptor takes now; 0 with `written` 0 when it takes
// nothing (EAGAIN). Never raises SIGPIPE: sockets are written with
// MSG_NOSIGNAL (a socket whose peer is gone gives EPIPE).
int WriteNow(int fd, const void* data, size_t length, size_t& written);
// Whether `fd` is an open descriptor.
bool FdValid(int fd);

} // namespace sys
