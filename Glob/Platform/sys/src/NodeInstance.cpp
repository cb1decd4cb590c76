/*
 * Gives an open node a key that stays the same while the node keeps a link, and that a later node
 * with the same device and inode numbers does not inherit. The table holds an O_PATH descriptor
 * for each node, which keeps its inode number from being reused while the entry stands.
 * NodeInstanceKey drops dead entries, looks for a match and adds a new one under a single lock.
 */
#include "platform/sys/NodeInstance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace sys {
namespace {

struct HeldNode {
    dev_t dev;
    ino_t ino;
    int pathFd;
    uint64_t serial;
};

struct NodeTable {
    std::mutex mutex;
    std::vector<HeldNode> nodes;
    uint64_t nextSerial = 1;
};

NodeTable& Nodes()
{
    // Never deleted, so it still works while static objects are destroyed at exit.
    static NodeTable* table = new NodeTable;
    return *table;
}

// Whether the held node still exists: a node removed (a pty's pair ended, a
// device node unlinked) has no links left.
bool Alive(const HeldNode& node)
{
    struct stat st {};
    return ::fstat(node.pathFd, &st) == 0 && st.st_nlink > 0 && st.st_dev == node.dev && st.st_ino == node.ino;
}

} // namespace

std::string NodeInstanceKey(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    NodeTable& table = Nodes();
    std::lock_guard lock(table.mutex);
    // Serials start at 1, which leaves 0 to mean no match.
    uint64_t found = 0;
    for (auto it = table.nodes.begin(); it != table.nodes.end();) {
        if (!Alive(*it)) {
            ::close(it->pathFd);
            it = table.nodes.erase(it);
            continue;
        }
        if (it->dev == st.st_dev && it->ino == st.st_ino)
            found = it->serial;
        ++it;
    }
    if (found == 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        // O_PATH refers to the node without opening the device itself.
        const int pathFd = ::open(self.c_str(), O_PATH | O_CLOEXEC);
        if (pathFd < 0)
            return {};
        found = table.nextSerial++;
        table.nodes.push_back(HeldNode{st.st_dev, st.st_ino, pathFd, found});
    }
    return "node" + std::to_string(found);
}

} // namespace sys
