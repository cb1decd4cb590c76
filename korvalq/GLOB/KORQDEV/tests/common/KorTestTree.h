#pragma once
// A small device tree for tests: a root with the device's information page
// and the three containers named as the device names them, opened in a
// headless frame; a temporary information file; the process's seams.
#include "KorQDev/container/KorQContainer.h"
#include "KorQDev/info/InfoText.h"

#include "Tamro32/cfg/MemoryFrameWindow.h"
#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/cfg/XCfgManager.h"

#include <filesystem>
#include <string>

namespace kortest {

// The device root's data: its page is the device's information page.
class RootData : public TvCfgDataMgr {
public:
    explicit RootData(TvCfgComp* owner) : TvCfgDataMgr(0, "Root", owner) {}
    std::unique_ptr<XCfgDlg> MakeDialog(int modal) override;
    std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() override;
};

class RootCtr : public TvCfgCtr {
public:
    explicit RootCtr(XCfgManager* manager) : TvCfgCtr(manager) { SetName("KORVAL Q"); }
    std::unique_ptr<TvCfgDataMgr> MakeCfgData() override { return std::make_unique<RootData>(this); }
};

// Writes bytes to a file of its own temporary directory; the information
// file points there for the object's lifetime.
class TempInfoFile {
public:
    TempInfoFile();
    ~TempInfoFile();
    TempInfoFile(const TempInfoFile&) = delete;
    TempInfoFile& operator=(const TempInfoFile&) = delete;
    void Write(const std::string& bytes) const;
    std::string Path() const { return path_.string(); }

private:
    std::filesystem::path dir_, path_;
};

// Records message boxes and help calls of core code for a test's lifetime.
class ScopedMessages {
public:
    ScopedMessages();
    ~ScopedMessages();
    tamro::RecordingMessageSeam messages;
};

// Opens a headless frame on the root and shows the page of `node`.
tamro::MemoryPageControls& ShowPage(XCfgManager& manager, TvCfgComp& root, TvCfgDataMgr* node);

} // namespace kortest
