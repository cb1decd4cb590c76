#pragma once
// The size, modification time (with nanoseconds) and inode of a
// measuring point's file, by which a change is noticed.
#include "Varnis/mpoint/VarnisMeasuringPoint.h"

#include <string>
#include <sys/stat.h>

namespace varnis {

inline void StatusOf(const struct stat& st, CVarnisMeasuringPoint::FileStatus& status)
{
    status.size = st.st_size;
    status.mtimeSec = st.st_mtim.tv_sec;
    status.mtimeNsec = st.st_mtim.tv_nsec;
    status.inode = st.st_ino;
}

// False, with `status` unchanged, when the file does not exist.
inline bool StatusOfPath(const std::string& path, CVarnisMeasuringPoint::FileStatus& status)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    StatusOf(st, status);
    return true;
}

inline bool StatusOfFile(int fd, CVarnisMeasuringPoint::FileStatus& status)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    StatusOf(st, status);
    return true;
}

} // namespace varnis
