/*
 * Supplies the host that creates and runs modal dialogs for XCfgDlg::DoModal. Unless another is
 * set, the host builds the controls in memory and lets a script play the user. A host that is set
 * is not owned here and must outlive its use.
 */
#include "Tamro32/cfg/ModalHost.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/cfg/XCfgDlg.h"

#include "platform/res/ResourceChain.h"

#include <atomic>

namespace tamro {

namespace {

// Only the user-interface thread runs dialogs; the script is its own.
ModalScript& Script()
{
    static ModalScript script;
    return script;
}

class MemoryModalHost : public ModalHost {
public:
    std::unique_ptr<PageControls> CreateDialog(unsigned templateId) override
    {
        auto t = res::ResourceChain::Instance().FindDialog(templateId);
        if (!t)
            return nullptr;
        return std::make_unique<MemoryPageControls>(*t);
    }
    void Run(XCfgDlg& dlg, PageControls& controls) override
    {
        // Without a script Run returns at once, and DoModal then reports IDCANCEL.
        if (Script())
            Script()(dlg, controls);
    }
};

std::atomic<ModalHost*> g_host{nullptr};

} // namespace

void SetModalScript(ModalScript script)
{
    Script() = std::move(script);
}

// Returns the previous host, or null if the one in memory was in use.
ModalHost* SetModalHost(ModalHost* host)
{
    return g_host.exchange(host);
}

ModalHost& GetModalHost()
{
    static MemoryModalHost memory;
    ModalHost* host = g_host.load();
    return host ? *host : memory;
}

} // namespace tamro
