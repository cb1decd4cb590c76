#pragma once
// Which instance of a file-system node an open descriptor refers to. The
// same node under any name (a symbolic link, another path) gives the same
// key for as long as the node exists; a node made anew at the same place
// (a pty whose number is given out again, an adapter plugged in again)
// gives a new key, even where its path, device number and times are the
// old one's. Each node seen is held by an O_PATH descriptor, which opens
// nothing on the device, until the node is gone.
#include <string>

namespace sys {

// The key of the node `fd` refers to; empty when it cannot be told.
std::string NodeInstanceKey(int fd);

} // namespace sys
