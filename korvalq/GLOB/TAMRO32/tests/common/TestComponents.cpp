/*
 * Provides shared test parts: a small resource library, a number page with its data class, and
 * seams that catch messages and commands in memory. Creating a ScopedSeams adds the resources and
 * installs the seams, and destroying it removes them. WindowOf and ControlsOf then give a test the
 * in-memory side of a frame or page.
 */
#include "common/TestComponents.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/dlg/DataExchange.h"

#include "platform/res/ResourceChain.h"

#include <cstring>
#include <stdexcept>

namespace tamrotest {

namespace {

const char kResources[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<resources>
  <string id="5100">Geprüfter Knoten</string>
  <dialog id="5000" font="MS Sans Serif" size="8" style="WS_CHILD" x="0" y="0" cx="232" cy="242">
    <control id="1000" class="EDIT" style="WS_BORDER | WS_TABSTOP" x="10" y="10" cx="60" cy="12"/>
    <control id="IDOK" class="BUTTON" text="OK" x="10" y="30" cx="50" cy="14"/>
    <control id="IDCANCEL" class="BUTTON" text="Abbruch" x="70" y="30" cx="50" cy="14"/>
  </dialog>
  <data id="300" type="RCDATA">raw bytes</data>
</resources>
)";

} // namespace

void AddTestResources()
{
    // Static, so the blob outlives this call and the resource chain can go on pointing to it.
    static const res::ResourceBlob blob{reinterpret_cast<const unsigned char*>(kResources),
                                        std::strlen(kResources), nullptr, 0};
    // The library's own resources are registered before the test ones.
    tamro::EnsureStarted();
    if (!res::ResourceChain::Instance().AddLibrary("Tamro32Tests", &blob, {}, {}))
        throw std::runtime_error(res::ResourceChain::Instance().LastError());
}

std::vector<std::string>& RegistrationLog()
{
    // Created on first use, so SetName can log even during static initialization.
    static std::vector<std::string> log;
    return log;
}

void NumPage::DoDataExchange(tamro::DataExchange& dx)
{
    // The cast is unchecked: the owner's storage must be a NumStorage.
    dx.Text(kValueEdit, static_cast<NumStorage*>(GetOwner()->GetStorage())->value);
}

std::unique_ptr<XCfgDlg> NumData::MakeDialog(int)
{
    return std::make_unique<NumPage>(this, GetOwner()->GetManager());
}

void NumData::SetName(const char* name)
{
    // Null is logged as an empty name, while the base class gets the pointer as it came.
    RegistrationLog().push_back(name ? name : "");
    TvCfgDataMgr::SetName(name);
}

ScopedSeams::ScopedSeams()
{
    AddTestResources();
    tamro::SetMessageSeam(&messages);
    tamro::SetCfgCommandTarget(&commands);
}

ScopedSeams::~ScopedSeams()
{
    // The seams point to members of this object, so they are taken out before those members die.
    // The frame window factory is reset as well, in case a test installed one.
    tamro::SetMessageSeam(nullptr);
    tamro::SetCfgCommandTarget(nullptr);
    tamro::SetFrameWindowFactory(nullptr);
}

tamro::MemoryFrameWindow& WindowOf(XCfgFrameDlg* frame)
{
    // Casting to a reference throws std::bad_cast when the frame uses another kind of window.
    return dynamic_cast<tamro::MemoryFrameWindow&>(*frame->Window());
}

tamro::MemoryPageControls& ControlsOf(XCfgData* node)
{
    return dynamic_cast<tamro::MemoryPageControls&>(*node->GetDialog()->Controls());
}

} // namespace tamrotest
