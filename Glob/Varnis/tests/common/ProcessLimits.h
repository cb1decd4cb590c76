#pragma once
// Process-wide settings a test changes for its own length: the bound on a
// writer's open channel files and the process's resource limits.
#include "Varnis/VarnisApp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace varnistest {

// The bound on open channel files, read when a write lock is taken.
struct ScopedMaxOpenChannelFiles {
    explicit ScopedMaxOpenChannelFiles(int files) : app(GetVarnisApp()), was(app.m_nMaxOpenChannelFiles)
    {
        app.m_nMaxOpenChannelFiles = files;
    }
    ~ScopedMaxOpenChannelFiles() { app.m_nMaxOpenChannelFiles = was; }
    ScopedMaxOpenChannelFiles(const ScopedMaxOpenChannelFiles&) = delete;
    ScopedMaxOpenChannelFiles& operator=(const ScopedMaxOpenChannelFiles&) = delete;
    CVarnisApp& app;
    int was;
};

// A soft resource limit of the process (RLIMIT_FSIZE: writes past it fail
// with EFBIG instead of raising SIGXFSZ).
class ScopedResourceLimit {
public:
    ScopedResourceLimit(int resource, rlim_t soft) : m_nResource(resource)
    {
        EXPECT_EQ(0, ::getrlimit(resource, &m_Was));
        rlimit limit = m_Was;
        limit.rlim_cur = soft;
        EXPECT_EQ(0, ::setrlimit(resource, &limit));
        if (resource == RLIMIT_FSIZE)
            m_OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~ScopedResourceLimit()
    {
        ::setrlimit(m_nResource, &m_Was);
        if (m_nResource == RLIMIT_FSIZE)
            std::signal(SIGXFSZ, m_OldHandler);
    }
    ScopedResourceLimit(const ScopedResourceLimit&) = delete;
    ScopedResourceLimit& operator=(const ScopedResourceLimit&) = delete;

private:
    int m_nResource;
    rlimit m_Was {};
    void (*m_OldHandler)(int) = SIG_DFL;
};

} // namespace varnistest
