#pragma once
// A small component tree for tests: components with one number on a page
// (template 5000, edit 1000), containers with their own page, the test
// resources in the chain, and recorders for messages and frame commands.
#include "Tamro32/cfg/MemoryFrameWindow.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/comp/TvCfgComp.h"
#include "Tamro32/comp/TvCfgDataCheck.h"
#include "Tamro32/comp/TvCfgDataMgr.h"
#include "Tamro32/comp/TvCfgDlg.h"

#include <string>
#include <vector>

namespace tamrotest {

inline constexpr int kPageTemplate = 5000, kValueEdit = 1000;

// Registers the test resources (page 5000, raw data 300) once.
void AddTestResources();

// The names of the nodes in the order they were registered.
std::vector<std::string>& RegistrationLog();

struct NumStorage : TvCfgDataStorage {
    int value = 0;
    void CopyFrom(const TvCfgDataStorage* from) override
    {
        value = static_cast<const NumStorage*>(from)->value;
    }
    std::unique_ptr<TvCfgDataStorage> MakeEmpty() const override
    {
        return std::make_unique<NumStorage>();
    }
};

class NumPage : public TvCfgDlg {
public:
    NumPage(TvCfgDataMgr* owner, XCfgManager* manager) : TvCfgDlg(kPageTemplate, 0, owner, manager) {}

protected:
    void DoDataExchange(tamro::DataExchange& dx) override;
};

class NumData : public TvCfgDataMgr {
public:
    NumData(TvCfgComp* owner, const char* name) : TvCfgDataMgr(0, name, owner) {}
    uint16_t Id() const override { return 77; }
    std::unique_ptr<XCfgDlg> MakeDialog(int modal) override;
    std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() override
    {
        return std::make_unique<NumStorage>();
    }
    void Update(int how) override
    {
        updates.push_back(how);
        TvCfgDataMgr::Update(how);
    }
    void Canceled() override
    {
        ++cancels;
        TvCfgDataMgr::Canceled();
    }
    void SetName(const char* name) override;
    std::unique_ptr<TvCfgDataCheck> CheckParams() override
    {
        return failCheck ? std::make_unique<TvCfgDataCheck>() : nullptr;
    }
    int Value() const { return static_cast<NumStorage*>(GetStorage())->value; }
    void SetValue(int v) { static_cast<NumStorage*>(GetStorage())->value = v; }

    std::vector<int> updates;
    int cancels = 0;
    bool failCheck = false;
};

template <class Base>
class NumComponent : public Base {
public:
    NumComponent(XCfgManager* manager, const std::string& name) : Base(manager)
    {
        this->SetName(name);
    }
    std::unique_ptr<TvCfgDataMgr> MakeCfgData() override
    {
        return std::make_unique<NumData>(this, nullptr);
    }
    NumData* Data() { return static_cast<NumData*>(this->GetCfgData()); }
};
using NumComp = NumComponent<TvCfgComp>;
using NumCtr = NumComponent<TvCfgCtr>;

// Records the frame commands.
struct CommandRecorder : tamro::CommandTarget {
    void SendCommand(unsigned id, uintptr_t lParam) override { commands.push_back({id, lParam}); }
    std::vector<std::pair<unsigned, uintptr_t>> commands;
};

// The seams of the process installed for a test's lifetime.
class ScopedSeams {
public:
    ScopedSeams();
    ~ScopedSeams();
    tamro::RecordingMessageSeam messages;
    CommandRecorder commands;
};

// The headless window of a frame, and a page's controls.
tamro::MemoryFrameWindow& WindowOf(XCfgFrameDlg* frame);
tamro::MemoryPageControls& ControlsOf(XCfgData* node);

} // namespace tamrotest
