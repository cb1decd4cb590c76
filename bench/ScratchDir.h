#pragma once
// A benchmark's own temporary folder, removed with everything in it at the
// end: made in the folder that the variable `variable` names, else in
// /dev/shm (tmpfs) when it is writable, else in /tmp.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

class ScratchDir {
public:
    ScratchDir(const char* variable, const std::string& prefix)
    {
        const char* base = std::getenv(variable);
        const std::string dir = base ? base : (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        std::string templ = dir + "/" + prefix + ".XXXXXX";
        if (!::mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp");
        m_Path = templ;
    }
    ~ScratchDir() { std::filesystem::remove_all(m_Path); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string File(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};
