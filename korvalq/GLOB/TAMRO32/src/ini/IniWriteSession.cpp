#include "Tamro32/ini/IniWriteSession.h"

#include "ini/IniStore.h"

#include "Util/Log.h"
#include "platform/sys/Profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace tamro {

struct IniWriteSession::State {
    std::string base; // the file's text when the session read or last wrote it
    sys::ProfileDocument doc;
    std::vector<sys::ProfileWrite> pending;
    sys::ProfileFile file = sys::ProfileFile::Shared;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, IniWriteSession::State*> sessions;
};

Registry& Sessions()
{
    static Registry r;
    return r;
}

// The file's text; false when it exists but cannot be read.
bool ReadWhole(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return errno == ENOENT;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return !in.bad();
}

// Private makes a new file 0600 and takes group and other rights from an
// existing one; a session's existing file keeps its mode.
sys::ProfileFile ExistingKeepsMode(const std::string& path, sys::ProfileFile file)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? sys::ProfileFile::Shared : file;
}

} // namespace

IniWriteSession::IniWriteSession(std::string path, sys::ProfileFile file) : path_(std::move(path))
{
    Registry& r = Sessions();
    std::lock_guard lock(r.mutex);
    if (r.sessions.count(path_))
        return; // the first session of the path does the work
    std::string content;
    if (!ReadWhole(path_, content))
        return; // an unreadable file: values go to the file directly and fail there
    state_ = std::make_unique<State>();
    state_->doc = sys::ProfileDocument(content);
    state_->base = std::move(content);
    state_->file = file;
    r.sessions[path_] = state_.get();
}

IniWriteSession::~IniWriteSession()
{
    if (!state_)
        return;
    if (!Flush())
        ::LogMsgLn("IniWriteSession: %zu changes of %s not written", Pending(), path_.c_str());
    Registry& r = Sessions();
    std::lock_guard lock(r.mutex);
    r.sessions.erase(path_);
}

bool IniWriteSession::Flush()
{
    if (!state_)
        return true;
    Registry& r = Sessions();
    std::lock_guard lock(r.mutex);
    if (state_->pending.empty())
        return true;
    // A file that no one changed meanwhile takes the copy as it is; else
    // the changes are applied to the file's text as it is now.
    State& st = *state_;
    std::string written;
    const bool ok = sys::RewriteProfileFile(path_, [&](const std::string& current) {
        if (current == st.base) {
            written = st.doc.Text();
        } else {
            sys::ProfileDocument now(current);
            for (const sys::ProfileWrite& w : st.pending)
                now.Apply(w.section.c_str(), w.key->c_str(), w.value->c_str());
            st.doc = now;
            written = now.Text();
        }
        return std::optional<std::string>(written);
    }, ExistingKeepsMode(path_, st.file));
    if (!ok)
        return false;
    st.base = std::move(written);
    st.pending.clear();
    return true;
}

void IniWriteSession::Discard()
{
    if (!state_)
        return;
    std::lock_guard lock(Sessions().mutex);
    state_->doc = sys::ProfileDocument(state_->base);
    state_->pending.clear();
}

size_t IniWriteSession::Pending() const
{
    if (!state_)
        return 0;
    std::lock_guard lock(Sessions().mutex);
    return state_->pending.size();
}

namespace ini {

bool WriteValue(const std::string& path, const std::string& section, const std::string& key,
                const std::string& value)
{
    {
        Registry& r = Sessions();
        std::lock_guard lock(r.mutex);
        auto it = r.sessions.find(path);
        if (it != r.sessions.end()) {
            it->second->doc.Apply(section.c_str(), key.c_str(), value.c_str());
            it->second->pending.push_back({section, key, value});
            return true;
        }
    }
    return sys::WritePrivateProfileString(section.c_str(), key.c_str(), value.c_str(), path);
}

std::optional<std::string> ReadValue(const std::string& path, const std::string& section,
                                     const std::string& key)
{
    {
        Registry& r = Sessions();
        std::lock_guard lock(r.mutex);
        auto it = r.sessions.find(path);
        if (it != r.sessions.end())
            return it->second->doc.Find(section, key);
    }
    return sys::ReadProfileValue(section, key, path);
}

} // namespace ini

} // namespace tamro
