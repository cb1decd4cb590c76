// A node's instance: one key under any of its names while it exists, a new
// key for a node made anew at the same path.
#include "platform/sys/NodeInstance.h"

#include "testsupport/Pty.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string KeyOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    std::string key = sys::NodeInstanceKey(fd);
    ::close(fd);
    return key;
}

} // namespace

TEST(NodeInstance, OneNodeUnderAnyNameHasOneKey)
{
    testsupport::Pty pty;
    testsupport::TempDir dir;
    const std::string link = dir.Path() + "/ttyUSB0";
    std::filesystem::create_symlink(pty.path, link);
    const std::string key = KeyOf(pty.path);
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(KeyOf(link), key);
    EXPECT_EQ(sys::NodeInstanceKey(pty.slave), key) << "opened before it was first seen";
    EXPECT_EQ(KeyOf(pty.path), key) << "reopened";
    testsupport::Pty other;
    EXPECT_NE(KeyOf(other.path), key);
}

TEST(NodeInstance, ANodeMadeAnewAtTheSamePathHasANewKey)
{
    // The kernel gives a pty's number out again at once; path, device number
    // and times may all be the old one's.
    for (int i = 0; i < 20; ++i) {
        auto first = std::make_unique<testsupport::Pty>();
        const std::string path = first->path;
        const std::string key = KeyOf(path);
        first.reset();
        testsupport::Pty second;
        EXPECT_NE(KeyOf(second.path), key) << (second.path == path ? "the same path " : "") << second.path;
    }
    EXPECT_EQ(sys::NodeInstanceKey(-1), "");
}
