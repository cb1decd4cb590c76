#pragma once
// A descriptor closed at the end of the scope.
#include <unistd.h>

namespace sys {

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    // Hands the descriptor over; this one then closes nothing.
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false when close reports an error.
    bool Close()
    {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

} // namespace sys
