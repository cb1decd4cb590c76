// The dial-up backend of this system: configured commands (pon and poff of
// ppp by default) run without a shell; a link is up while the process in its
// state file lives.
#include "Comm/DialUp.h"

#include "Util/Log.h"
#include "platform/sys/Settings.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kDialUpKey = "SOFTWARE\\Valdrin\\Zel\\DialUp";
constexpr const char* kDefaultUser = "pirrel";
constexpr const char* kDefaultPassword = "vantu";
// Errors of the dial command: its exit status is added to this.
constexpr uint32_t kExitStatusBase = 1000;

std::string Setting(const std::string& keyPath, const char* name, const char* def)
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, keyPath);
    if (!key)
        return def;
    auto value = key->GetString(name);
    return value && !value->empty() ? *value : def;
}

// pppd's quoting of an option word: backslashes and double quotes escaped.
std::string Quoted(const std::string& word)
{
    std::string out = "\"";
    for (char c : word) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The credentials go to the dial command in a private options file ("file
// <path>"), never on its command line, where every local user could read
// them. Empty on failure.
std::string WriteOptionsFile(const DialCredentials& credentials)
{
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zel-dial.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return {};
    std::string text = "user " + Quoted(credentials.user) + "\npassword " + Quoted(credentials.password) + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok) {
        ::unlink(name.data());
        return {};
    }
    return name.data();
}

// Starts `argv` without a shell; 0 and its process id, or an errno value.
int Spawn(const std::vector<std::string>& args, pid_t& pid)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
}

class CommandDialUpBackend final : public IDialUpBackend {
public:
    CommandDialUpBackend()
        : dialCmd_(Setting(kDialUpKey, "DialCommand", "/usr/bin/pon")),
          hangUpCmd_(Setting(kDialUpKey, "HangUpCommand", "/usr/bin/poff")),
          entriesDir_(Setting(kDialUpKey, "EntriesDir", "/etc/ppp/peers")),
          stateDir_(Setting(kDialUpKey, "StateDir", "/run"))
    {
    }

    ~CommandDialUpBackend() override
    {
        for (auto& [handle, link] : links_)
            ForgetOptions(link);
    }

    bool Usable() const { return ::access(dialCmd_.c_str(), X_OK) == 0 && ::access(hangUpCmd_.c_str(), X_OK) == 0; }

    bool EnumEntries(std::vector<std::string>& entries) override
    {
        entries.clear();
        DIR* dir = ::opendir(entriesDir_.c_str());
        if (!dir)
            return false;
        while (dirent* d = ::readdir(dir)) {
            std::string name = d->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st {};
            if (::stat((entriesDir_ + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                entries.push_back(name);
        }
        ::closedir(dir);
        return true;
    }

    uint32_t Dial(const std::string& entry, const DialCredentials& credentials, NotifyFct,
                  uint64_t& handle) override
    {
        handle = 0;
        pid_t pid = 0;
        std::string options = WriteOptionsFile(credentials);
        if (options.empty())
            return static_cast<uint32_t>(errno ? errno : EIO);
        int rc = Spawn({dialCmd_, entry, "linkname", entry, "file", options}, pid);
        if (rc != 0) {
            ::unlink(options.c_str());
            return static_cast<uint32_t>(rc);
        }
        std::lock_guard lock(mutex_);
        handle = ++lastHandle_;
        links_[handle] = Link{entry, pid, false, 0, options};
        return 0;
    }

    uint32_t GetConnectStatus(uint64_t handle, DialConnState& state, uint32_t& error) override
    {
        std::lock_guard lock(mutex_);
        error = 0;
        auto it = links_.find(handle);
        if (it == links_.end())
            return kInvalidHandle;
        Link& link = it->second;
        Reap(link);
        bool up = LinkUp(link.entry);
        if (link.hungUp) {
            if (up) {
                state = DialConnState::Connected;
                return 0;
            }
            ForgetOptions(link);
            links_.erase(it);
            return kInvalidHandle;
        }
        if (up) {
            state = DialConnState::Connected;
        } else if (link.pid == 0 && link.exitStatus != 0) {
            state = DialConnState::Disconnected;
            error = kExitStatusBase + static_cast<uint32_t>(link.exitStatus);
        } else {
            state = DialConnState::Connecting;
        }
        return 0;
    }

    uint32_t HangUp(uint64_t handle) override
    {
        std::lock_guard lock(mutex_);
        auto it = links_.find(handle);
        if (it == links_.end())
            return kInvalidHandle;
        pid_t pid = 0;
        int rc = Spawn({hangUpCmd_, it->second.entry}, pid);
        if (rc != 0)
            return static_cast<uint32_t>(rc);
        int status = 0;
        ::waitpid(pid, &status, 0);
        it->second.hungUp = true;
        return 0;
    }

    std::string ErrorText(uint32_t error) override
    {
        if (error >= kExitStatusBase)
            return "The dial command ended with status " + std::to_string(error - kExitStatusBase) + ".";
        return std::strerror(static_cast<int>(error));
    }

private:
    struct Link {
        std::string entry;
        pid_t pid;
        bool hungUp;
        int exitStatus;
        std::string optionsFile; // removed once the dial command has ended
    };

    void Reap(Link& link)
    {
        if (link.pid == 0)
            return;
        int status = 0;
        if (::waitpid(link.pid, &status, WNOHANG) == link.pid) {
            link.pid = 0;
            link.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            ForgetOptions(link);
        }
    }

    static void ForgetOptions(Link& link)
    {
        if (!link.optionsFile.empty())
            ::unlink(link.optionsFile.c_str());
        link.optionsFile.clear();
    }

    bool LinkUp(const std::string& entry) const
    {
        std::ifstream in(stateDir_ + "/ppp-" + entry + ".pid");
        long pid = 0;
        if (!(in >> pid) || pid <= 0)
            return false;
        return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    }

    std::string dialCmd_;
    std::string hangUpCmd_;
    std::string entriesDir_;
    std::string stateDir_;
    std::mutex mutex_;
    uint64_t lastHandle_ = 0;
    std::map<uint64_t, Link> links_;
};

} // namespace

std::unique_ptr<IDialUpBackend> MakeCommandDialUpBackend()
{
    auto backend = std::make_unique<CommandDialUpBackend>();
    if (!backend->Usable())
        return nullptr;
    return backend;
}

DialCredentials GetDialCredentials(const std::string& entry)
{
    std::string key = std::string(kDialUpKey) + "\\" + entry;
    return DialCredentials{Setting(key, "User", kDefaultUser), Setting(key, "Password", kDefaultPassword)};
}
