/*
 * Writes bytes to temporary files and remembers which paths this process made. WriteTempFile
 * enters a path in a mutex-guarded set once the file is complete; DeleteOwnTempFile removes a file
 * from disk only if its path is found there, so a path from elsewhere is refused.
 */
#include "Comm/RPCTempFile.h"

#include "Util/Log.h"
#include "Util/MMFile.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

namespace rpc {

namespace {

constexpr uint32_t kErrTempCreate = 0x105;
constexpr uint32_t kErrTempWrite = 0x106;

struct OwnFiles {
    std::mutex lock;
    std::set<std::string> paths;
};

OwnFiles& Own()
{
    // Allocated and never freed, so the set and its lock still work for callers that run during
    // static destruction.
    static OwnFiles* files = new OwnFiles;
    return *files;
}

} // namespace

uint32_t WriteTempFile(const unsigned char* data, uint32_t n, std::string& path)
{
    path.clear();
    CMMFile file;
    if (!file.CreateTempFile(kTempFilePrefix)) {
        LogMsgLn("rpc::WriteTempFile - no temporary file (0x%X)", kErrTempCreate);
        return kErrTempCreate;
    }
    const std::string made = file.GetFilePath();
    const bool written = file.AddBlock(data, n);
    file.Close();
    if (!written) {
        std::remove(made.c_str());
        LogMsgLn("rpc::WriteTempFile - temporary file not written (0x%X)", kErrTempWrite);
        return kErrTempWrite;
    }
    {
        OwnFiles& own = Own();
        std::lock_guard lock(own.lock);
        own.paths.insert(made);
    }
    // On failure path stays empty: the name is handed out only here.
    path = made;
    return 0;
}

bool DeleteOwnTempFile(const std::string& path)
{
    if (path.empty())
        return false;
    OwnFiles& own = Own();
    {
        std::lock_guard lock(own.lock);
        // Taking the path out of the set first lets just one of two concurrent callers remove the
        // file.
        if (own.paths.erase(path) == 0)
            return false;
    }
    // A file already gone (ENOENT) counts as deleted.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT)
        LogSysErrMsg("rpc::DeleteOwnTempFile - remove", errno);
    return true;
}

bool IsOwnTempFile(const std::string& path)
{
    OwnFiles& own = Own();
    std::lock_guard lock(own.lock);
    return own.paths.count(path) != 0;
}

bool ReadWholeFile(const char* path, std::vector<unsigned char>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace rpc
