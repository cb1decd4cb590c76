#pragma once
// A symbolic link that names a line (a pty's changing path) under a stable
// name for as long as the object lives.
#include <string>

namespace devsim {

class PtyLink {
public:
    PtyLink() = default;
    // Removes the link, unless it no longer points at the line.
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    // Makes `link` point at `target`: a symbolic link there is replaced,
    // anything else there is left alone (EEXIST). 0 or an errno value.
    int Make(const std::string& link, const std::string& target);

private:
    std::string link_;
    std::string target_;
};

} // namespace devsim
