// The dial-up backend of this system: configured commands (pon and poff of
// ppp by default) run without a shell; a link is up while the process in its
// state file lives.
#include "Comm/DialUp.h"

#include "Util/Log.h"
#include "platform/sys/Process.h"
#include "platform/sys/Settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace {

constexpr const char* kDialUpKey = "SOFTWARE\\Valdrin\\Zel\\DialUp";
constexpr const char* kDefaultUser = "pirrel";
constexpr const char* kDefaultPassword = "vantu";
// Errors of the dial command: its exit status is added to this.
constexpr uint32_t kExitStatusBase = 1000;

// An empty value counts as unset, so a setting cannot be used to blank out a default.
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
    // The word a"b\c becomes "a\"b\\c", with the outer quotes as part of the result.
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
// them. 0 and its path, or an errno value.
int WriteOptionsFile(const DialCredentials& credentials, std::string& path)
{
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    std::string text = "user " + Quoted(credentials.user) + "\npassword " + Quoted(credentials.password) + "\n";
    // An unset and an empty XDG_RUNTIME_DIR are treated alike: the file then goes to /tmp.
    return sys::WritePrivateFile(base && *base ? base : "/tmp", "zel-dial.", text, path);
}

// Keeps one Link per dialled handle. A link's state is not stored but worked out on each status
// call, from the dial process, its exit status and the state file. mutex_ guards the map and the
// handle counter; commands are started and waited for without it, so a slow command does not block
// status calls.
class CommandDialUpBackend final : public IDialUpBackend {
public:
    explicit CommandDialUpBackend(std::shared_ptr<sys::ProcessRunner> runner)
        : runner_(std::move(runner)),
          dialCmd_(Setting(kDialUpKey, "DialCommand", "/usr/bin/pon")),
          hangUpCmd_(Setting(kDialUpKey, "HangUpCommand", "/usr/bin/poff")),
          entriesDir_(Setting(kDialUpKey, "EntriesDir", "/etc/ppp/peers")),
          stateDir_(Setting(kDialUpKey, "StateDir", "/run"))
    {
    }

    ~CommandDialUpBackend() override
    {
        // Takes no lock, so no other call may still be running. The hang-up command is not run
        // here.
        for (auto& [handle, link] : links_) {
            link.dial.reset(); // killed and reaped when still running
            ForgetOptions(link);
        }
    }

    // Both commands must be executable: a link that could be dialled but not hung up is of no use.
    bool Usable() const { return sys::IsExecutable(dialCmd_) && sys::IsExecutable(hangUpCmd_); }

    bool EnumEntries(std::vector<std::string>& entries) override
    {
        entries.clear();
        std::error_code ec;
        // A directory that cannot be opened sets ec and gives an empty range, so the list stays
        // empty and the result is false.
        for (const auto& file : std::filesystem::directory_iterator(entriesDir_, ec)) {
            // A separate error code, so that one file of unreadable type is skipped without making
            // the whole listing fail.
            std::error_code typeError;
            if (file.is_regular_file(typeError))
                entries.push_back(file.path().filename().string());
        }
        return !ec;
    }

    // Returns as soon as the command is started, and the notify function is not used: the caller
    // learns the outcome by polling GetConnectStatus.
    uint32_t Dial(const std::string& entry, const DialCredentials& credentials, NotifyFct,
                  uint64_t& handle) override
    {
        handle = 0;
        std::string options;
        if (int rc = WriteOptionsFile(credentials, options))
            return static_cast<uint32_t>(rc);
        std::unique_ptr<sys::Process> process;
        // The linkname option makes pppd name its state file after the entry, which is the file
        // LinkUp looks for.
        if (int rc = runner_->Start({dialCmd_, entry, "linkname", entry, "file", options}, process)) {
            std::error_code ec;
            // With no process to read it and no Link to remember it, the file with the credentials
            // has to go here.
            std::filesystem::remove(options, ec);
            return static_cast<uint32_t>(rc);
        }
        std::lock_guard lock(mutex_);
        // Counted up before use, so the first handle is 1 and 0 stays free to mean "no link".
        handle = ++lastHandle_;
        links_[handle] = Link{entry, std::move(process), false, 0, options};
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
        // Must come before the state is judged, since it fills in the exit status and clears dial.
        Reap(link);
        bool up = LinkUp(link.entry);
        // After a hang-up the handle lives on while the link's process does, and reports
        // Connected. Once that process is gone the entry is dropped, and the invalid handle tells
        // the caller that the hang-up is complete.
        if (link.hungUp) {
            if (up) {
                state = DialConnState::Connected;
                return 0;
            }
            ForgetOptions(link);
            // link refers into the map, so its options file is dealt with before the erase.
            links_.erase(it);
            return kInvalidHandle;
        }
        if (up) {
            // A dial command that ended with status 5 gives error 1005. One that ended with 0
            // while no link process is up yet still counts as connecting.
            state = DialConnState::Connected;
        } else if (!link.dial && link.exitStatus != 0) {
            state = DialConnState::Disconnected;
            error = kExitStatusBase + static_cast<uint32_t>(link.exitStatus);
        } else {
            state = DialConnState::Connecting;
        }
        return 0;
    }

    // Waits for the hang-up command without the lock, at most
    // kHangUpCommandWaitMs; one that takes longer is killed.
    uint32_t HangUp(uint64_t handle) override
    {
        std::string entry;
        {
            std::lock_guard lock(mutex_);
            auto it = links_.find(handle);
            if (it == links_.end())
                return kInvalidHandle;
            // A copy, because the lock is released before the command runs and the map entry may
            // be gone by then.
            entry = it->second.entry;
        }
        std::unique_ptr<sys::Process> process;
        // When the command cannot be started hungUp stays false, so the link goes on as before and
        // the hang-up can be tried again.
        if (int rc = runner_->Start({hangUpCmd_, entry}, process)) {
            LogMsgLn("CommandDialUp::HangUp - %s: cannot start %s (%d: %s)", entry.c_str(), hangUpCmd_.c_str(), rc,
                     std::strerror(rc));
            return static_cast<uint32_t>(rc);
        }
        int exitCode = 0;
        bool ended = process->Wait(kHangUpCommandWaitMs, exitCode);
        if (!ended) {
            LogMsgLn("CommandDialUp::HangUp - %s: %s did not end within %u ms, killed (%d)", entry.c_str(),
                     hangUpCmd_.c_str(), kHangUpCommandWaitMs, ETIMEDOUT);
            process->Kill();
        }
        std::lock_guard lock(mutex_);
        // Looked up again, since a status call may have erased the link during the wait. The mark
        // is set even after a time-out, as the command may have done its work before it was
        // killed.
        auto it = links_.find(handle);
        if (it != links_.end())
            it->second.hungUp = true;
        return ended ? 0 : ETIMEDOUT;
    }

    std::string ErrorText(uint32_t error) override
    {
        // The two ranges are told apart by size: 1005 reads as status 5, and smaller numbers are
        // errno values.
        if (error >= kExitStatusBase)
            return "The dial command ended with status " + std::to_string(error - kExitStatusBase) + ".";
        return std::strerror(static_cast<int>(error));
    }

private:
    struct Link {
        std::string entry;
        std::unique_ptr<sys::Process> dial; // null once it has ended
        bool hungUp;
        // Means something only once dial is null; until then it holds the initial 0.
        int exitStatus;
        std::string optionsFile; // removed once the dial command has ended
    };

    static void Reap(Link& link)
    {
        // Ended stores the exit status when the process is over. Dropping dial afterwards makes
        // later calls do nothing and marks the status as final.
        if (link.dial && link.dial->Ended(link.exitStatus)) {
            link.dial.reset();
            ForgetOptions(link);
        }
    }

    static void ForgetOptions(Link& link)
    {
        std::error_code ec;
        if (!link.optionsFile.empty())
            std::filesystem::remove(link.optionsFile, ec);
        // Clearing the path makes a second call harmless, whichever of the callers comes first.
        link.optionsFile.clear();
    }

    bool LinkUp(const std::string& entry) const
    {
        std::ifstream in(stateDir_ + "/ppp-" + entry + ".pid");
        long pid = 0;
        // A missing file, one without a number and a number whose process is gone all mean that
        // the link is down, so a state file left behind does not count.
        return (in >> pid) && sys::ProcessExists(pid);
    }

    std::shared_ptr<sys::ProcessRunner> runner_;
    std::string dialCmd_;
    std::string hangUpCmd_;
    std::string entriesDir_;
    std::string stateDir_;
    std::mutex mutex_;
    uint64_t lastHandle_ = 0;
    std::map<uint64_t, Link> links_;
};

} // namespace

std::unique_ptr<IDialUpBackend> MakeCommandDialUpBackend(std::shared_ptr<sys::ProcessRunner> runner)
{
    if (!runner)
        runner = std::make_shared<sys::SpawnRunner>();
    auto backend = std::make_unique<CommandDialUpBackend>(std::move(runner));
    // Null tells the caller that this system has no usable dial-up commands.
    if (!backend->Usable())
        return nullptr;
    return backend;
}

DialCredentials GetDialCredentials(const std::string& entry)
{
    std::string key = std::string(kDialUpKey) + "\\" + entry;
    // User and password fall back one by one: an entry with just a user set gets the default
    // password.
    return DialCredentials{Setting(key, "User", kDefaultUser), Setting(key, "Password", kDefaultPassword)};
}
