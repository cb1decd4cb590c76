#pragma once
// The document: one device of the application's collection, filled from a
// ".kqd" file and written back to one; the device menu's commands.
#include "KorQDev/device/KorDevice.h"

#include <cstdint>
#include <functional>
#include <string>

class XCfgManager;

namespace korqpar {

class KorvalQApp;

class KorvalQDoc : public kordev::DeviceDocument {
public:
    explicit KorvalQDoc(KorvalQApp& app);
    // Releases the device (asking 33014 when the transfer was stopped).
    ~KorvalQDoc() override;
    KorvalQDoc(const KorvalQDoc&) = delete;
    KorvalQDoc& operator=(const KorvalQDoc&) = delete;

    // A new device in place of the previous one; false and the document as
    // it was while the device is held.
    bool OnNewDocument();
    // A new device, then the file's settings; the mode follows its
    // connection. False (message 61729) when the file does not exist; false
    // and the document as it was (message 137) when it is no device file.
    bool OnOpenDocument(const std::string& path);
    // The device's export; the modified flag is cleared only when it
    // succeeded.
    bool OnSaveDocument(const std::string& path);

    KorDevice* GetDevice() const;
    uint32_t DeviceId() const { return m_deviceId; }
    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified = true);
    const std::string& GetPathName() const { return m_path; }
    std::string GetTitle() const override;
    bool IsTransferStopped() const { return m_transferStopped; }
    // From now on the device goes without the question 33014: a stopped
    // transfer stays stopped (automation's end, where nobody may answer).
    void AskNothingOnRelease() { m_askOnRelease = false; }

    // The device menu's commands (and 32813, 32814).
    static bool IsDocCommand(unsigned id);
    bool IsCommandEnabled(unsigned id) const;
    // Refused (nothing happens) while the device is held.
    void OnCommand(unsigned id);
    // A device command waits on the device: the device stays.
    bool IsCommandRunning() const { return m_commandRunning; }
    // The measurement settings' window is open on the device.
    bool IsConfiguring() const;
    // A device command or the settings' window works on the device: it
    // stays, and no other command may start.
    bool IsDeviceHeld() const { return m_commandRunning || IsConfiguring(); }

    // Called when the title, the mode or the modified flag changed.
    void SetChangedHandler(std::function<void()> handler) { m_changed = std::move(handler); }

private:
    void ReleaseDevice();
    XCfgManager* CfgManager() const;
    // The document's file; the lock file beside the previous one goes.
    void SetPath(const std::string& path);
    void RunDeviceCommand(unsigned id, int command);
    void Changed() const;

    KorvalQApp& m_app;
    uint32_t m_deviceId = 0;
    bool m_transferStopped = false;
    bool m_askOnRelease = true;
    bool m_modified = false;
    bool m_commandRunning = false;
    std::string m_path;
    std::function<void()> m_changed;
};

} // namespace korqpar
