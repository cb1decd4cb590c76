/*
 * Creates the settings pages of the connection kinds and moves their data, independent of where
 * the pages are displayed. A replaceable host makes the controls; without one, a host that keeps
 * them in memory steps in. Create finds the template, gets controls from the host, initialises and
 * fills the page, and reports it to the host last.
 */
#include "KorQDev/config/ConnectionPage.h"

#include "KorQDev/KorQDev.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/dlg/DataExchange.h"

#include "platform/res/ResourceChain.h"

#include <atomic>

namespace kordev {

namespace {

// Pages in memory; rectangles from the templates by the fixed base units.
class MemoryPageHost : public ConnectionPageHost {
public:
    std::unique_ptr<tamro::PageControls> CreatePage(tamro::PageControls&, const res::DialogTemplate& page) override
    {
        auto controls = std::make_unique<tamro::MemoryPageControls>(page);
        return controls;
    }
    tamro::CfgRect ItemRect(tamro::PageControls&, const res::DialogTemplate& frameTemplate, int id) override
    {
        for (const res::ControlTemplate& c : frameTemplate.controls)
            if (c.id == id)
                return tamro::MemoryPageControls::DialogUnitsToPixels(c.x, c.y, c.cx, c.cy);
        // An id missing from the template gives an empty rectangle.
        return {};
    }
};

std::atomic<ConnectionPageHost*> g_host{nullptr};

} // namespace

// Returns the previous host so that the caller can put it back; null selects the memory host
// again. The host is not owned here.
ConnectionPageHost* SetConnectionPageHost(ConnectionPageHost* host)
{
    return g_host.exchange(host);
}

ConnectionPageHost& GetConnectionPageHost()
{
    static MemoryPageHost headless;
    ConnectionPageHost* host = g_host.load();
    return host ? *host : headless;
}

ConnectionPage::ConnectionPage(unsigned templateId) : m_nTemplateId(templateId) {}

ConnectionPage::~ConnectionPage() = default;

bool ConnectionPage::Create(tamro::PageControls& frame)
{
    // A second call keeps the existing controls and their contents. After a failure m_pControls is
    // still null, so Create can be tried again.
    if (m_pControls)
        return true;
    EnsureStarted();
    const auto t = res::ResourceChain::Instance().FindDialog(m_nTemplateId);
    if (!t)
        return false;
    ConnectionPageHost& host = GetConnectionPageHost();
    m_pControls = host.CreatePage(frame, *t);
    if (!m_pControls)
        return false;
    OnInitDialog();
    UpdateData(false);
    host.PageCreated(*this);
    return true;
}

bool ConnectionPage::UpdateData(bool saveAndValidate)
{
    // Without controls there is nothing to check, which counts as success.
    if (!m_pControls)
        return true;
    tamro::DataExchange dx(*m_pControls, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

} // namespace kordev
