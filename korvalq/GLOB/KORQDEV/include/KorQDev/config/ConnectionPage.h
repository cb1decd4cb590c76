#pragma once
// The page of a connection kind in the connection dialog: a modeless child
// window without caption, made once per configuration from its template on
// the dialog and kept until the configuration deletes it. Its values are
// taken back only when the dialog's OK has read them (UpdateData(true)).
// The window comes from the page host: the Qt side installs its own; without
// one, pages are headless (MemoryPageControls).
#include "Tamro32/cfg/PageControls.h"

#include "platform/res/Resources.h"

#include <memory>

namespace tamro {
class DataExchange;
}

namespace kordev {

class ConnectionPage;

class ConnectionPageHost {
public:
    virtual ~ConnectionPageHost() = default;
    // A hidden child window of `frame` from the template; null when it
    // cannot be made.
    virtual std::unique_ptr<tamro::PageControls> CreatePage(tamro::PageControls& frame,
                                                            const res::DialogTemplate& page) = 0;
    // The control `id` of `frame` (made from `frameTemplate`) in the frame's
    // client coordinates.
    virtual tamro::CfgRect ItemRect(tamro::PageControls& frame, const res::DialogTemplate& frameTemplate,
                                    int id) = 0;
    // Hides a page's window.
    virtual void HidePage(tamro::PageControls&) {}
    // The page has its window and its values: the Qt side connects the
    // controls' events to the page here.
    virtual void PageCreated(ConnectionPage&) {}
};
// Installs the host (not owned; null: the headless one); gives the previous.
ConnectionPageHost* SetConnectionPageHost(ConnectionPageHost* host);
ConnectionPageHost& GetConnectionPageHost();

class ConnectionPage {
public:
    explicit ConnectionPage(unsigned templateId);
    virtual ~ConnectionPage();
    ConnectionPage(const ConnectionPage&) = delete;
    ConnectionPage& operator=(const ConnectionPage&) = delete;

    // Makes the window on `frame` and loads the controls from the values;
    // true when it has its window (also when it had it already).
    bool Create(tamro::PageControls& frame);
    unsigned GetTemplateId() const { return m_nTemplateId; }
    // The page's controls while it has a window, else null.
    tamro::PageControls* Controls() const { return m_pControls.get(); }
    // The data exchange: false when a value did not validate.
    bool UpdateData(bool saveAndValidate = true);

protected:
    // After the window is made, before the controls are loaded.
    virtual void OnInitDialog() {}
    virtual void DoDataExchange(tamro::DataExchange&) {}

private:
    unsigned m_nTemplateId;
    std::unique_ptr<tamro::PageControls> m_pControls;
};

// The empty page of the configuration without connection (template 10142).
class CNoConnectionDlg : public ConnectionPage {
public:
    static constexpr unsigned kTemplate = 10142;
    CNoConnectionDlg() : ConnectionPage(kTemplate) {}
};

} // namespace kordev
