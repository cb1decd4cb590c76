/*
 * Finds the process at the other end of a local TCP connection through /proc. LocalProgramOf takes
 * both ends of the descriptor, looks in the kernel's TCP tables for the row that has them the
 * other way round, and reads the socket's inode and owner there. It then searches the processes'
 * open files for a link to that inode, the likely processes first. One budget of open files covers
 * the whole search, so an empty result can also mean that it ran out.
 */
#include "commserver/LocalProgram.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace commserver {

namespace {

// An endpoint as /proc/net/tcp6 shows it: the IPv6 address (IPv4 mapped)
// and the port.
struct Endpoint {
    std::array<uint8_t, 16> bytes{};
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

std::optional<Endpoint> EndpointOf(const sockaddr_storage& addr)
{
    Endpoint e;
    if (addr.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
        // Writes an IPv4 address in its mapped form, ::ffff:a.b.c.d, so that it equals the same
        // address seen through an IPv6 socket.
        e.bytes[10] = e.bytes[11] = 0xFF;
        std::memcpy(&e.bytes[12], &in.sin_addr, 4);
        e.port = ntohs(in.sin_port);
        return e;
    }
    if (addr.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        std::memcpy(e.bytes.data(), &in6.sin6_addr, 16);
        e.port = ntohs(in6.sin6_port);
        return e;
    }
    return std::nullopt;
}

// "0100007F:1F90" (tcp) or 32 hex digits and a port (tcp6): the words are
// the address's bytes as the kernel holds them, printed as numbers.
bool ParseEndpoint(const char* text, Endpoint& e)
{
    const char* colon = std::strchr(text, ':');
    if (!colon)
        return false;
    const size_t digits = static_cast<size_t>(colon - text);
    if (digits != 8 && digits != 32)
        return false;
    e = Endpoint{};
    uint8_t* out = digits == 8 ? &e.bytes[12] : e.bytes.data();
    if (digits == 8)
        e.bytes[10] = e.bytes[11] = 0xFF;
    for (size_t w = 0; w < digits / 8; ++w) {
        // Each word gets a terminated copy of its own, as strtoul would otherwise run on into the
        // digits of the next word.
        char word[9] = {};
        std::memcpy(word, text + w * 8, 8);
        char* end = nullptr;
        const uint32_t value = static_cast<uint32_t>(std::strtoul(word, &end, 16));
        if (end != word + 8)
            return false;
        // Copying the number back restores the kernel's byte order. On a little-endian machine
        // "0100007F" becomes the bytes 7F 00 00 01, which is 127.0.0.1.
        std::memcpy(out + w * 4, &value, 4);
    }
    char* end = nullptr;
    const unsigned long port = std::strtoul(colon + 1, &end, 16);
    if (end == colon + 1 || port > 0xFFFF)
        return false;
    // The table prints the port as a plain number, 1F90 for 8080, so it compares directly with the
    // ntohs values of EndpointOf.
    e.port = static_cast<uint16_t>(port);
    return true;
}

// The inode and owner of the socket whose local end is `local` and remote
// end `remote`, from one of the tables.
bool FindSocket(const char* table, const Endpoint& local, const Endpoint& remote, ino_t& inode, uid_t& uid)
{
    FILE* file = std::fopen(table, "re");
    if (!file)
        return false;
    char line[512];
    bool found = false;
    // The heading first.
    if (std::fgets(line, sizeof line, file)) {
        while (!found && std::fgets(line, sizeof line, file)) {
            char localText[64], remoteText[64];
            unsigned long owner = 0;
            unsigned long long node = 0;
            // The starred fields are skipped and not counted, so a good row gives 4: both ends,
            // the owner and the inode.
            if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %lu %*s %llu", localText, remoteText, &owner,
                            &node) != 4)
                continue;
            Endpoint l, r;
            // An inode of 0 belongs to a socket that no process holds any more, so a search for it
            // would be in vain.
            if (ParseEndpoint(localText, l) && ParseEndpoint(remoteText, r) && l == local && r == remote &&
                node != 0) {
                inode = static_cast<ino_t>(node);
                uid = static_cast<uid_t>(owner);
                found = true;
            }
        }
    }
    std::fclose(file);
    return found;
}

// Whether `pid` holds the socket named `wanted`; `budget` counts the open
// files looked at.
bool Holds(pid_t pid, const std::string& wanted, size_t& budget)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(dir.c_str());
    // The process has ended or may not be looked into; either way it counts as not holding the
    // socket.
    if (!fds)
        return false;
    bool held = false;
    while (!held && budget > 0) {
        const dirent* entry = ::readdir(fds);
        if (!entry)
            break;
        if (entry->d_name[0] == '.')
            continue;
        --budget;
        char target[64];
        const std::string path = dir + "/" + entry->d_name;
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        // readlink adds no terminator and gives -1 on failure. Comparing the length first covers
        // both, since the target is then looked at only for exactly n bytes.
        held = n == static_cast<ssize_t>(wanted.size()) && wanted.compare(0, wanted.size(), target, n) == 0;
    }
    ::closedir(fds);
    return held;
}

} // namespace

std::optional<pid_t> LocalProgramOf(int fd, const std::vector<pid_t>& likely, size_t budget)
{
    sockaddr_storage mine{}, theirs{};
    socklen_t mineLength = sizeof mine, theirsLength = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0)
        return std::nullopt;
    const std::optional<Endpoint> server = EndpointOf(mine), peer = EndpointOf(theirs);
    if (!server || !peer)
        return std::nullopt;
    // The peer's socket: its local end is our remote end, and the reverse.
    ino_t inode = 0;
    uid_t owner = 0;
    // The ends are passed in reverse order because the row wanted is the peer's. Both tables are
    // tried, since the peer may have reached an IPv4 address through an IPv6 socket.
    if (!FindSocket("/proc/net/tcp", *peer, *server, inode, owner) &&
        !FindSocket("/proc/net/tcp6", *peer, *server, inode, owner))
        return std::nullopt;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    // These are tried without the owner check below. Holds takes the budget by reference, so what
    // is spent here is missing from the full scan.
    for (pid_t pid : likely)
        if (Holds(pid, wanted, budget))
            return pid;
    DIR* procs = ::opendir("/proc");
    if (!procs)
        return std::nullopt;
    std::optional<pid_t> holder;
    while (!holder && budget > 0) {
        const dirent* entry = ::readdir(procs);
        if (!entry)
            break;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries that are not processes, such as "self", leave text behind the number and are
        // passed over.
        if (*end != '\0' || pid <= 0)
            continue;
        // Only the socket owner's processes can hold it (or share it).
        struct stat st {};
        if (::fstatat(::dirfd(procs), entry->d_name, &st, 0) != 0 || st.st_uid != owner)
            continue;
        if (Holds(static_cast<pid_t>(pid), wanted, budget))
            holder = static_cast<pid_t>(pid);
    }
    ::closedir(procs);
    return holder;
}

} // namespace commserver
