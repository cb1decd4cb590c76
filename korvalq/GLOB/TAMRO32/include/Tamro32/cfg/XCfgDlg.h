#pragma once
// A page: a dialog template that a node shows inside the frame (modeless, as
// a child of the frame) or, made modal, on its own. The page's controls are
// reached through PageControls while it is started; its data exchange
// (DoDataExchange) moves values between them and the page's data.
#include "Tamro32/cfg/PageControls.h"

#include <memory>
#include <optional>

#include "platform/res/Resources.h"

class XCfgFrameDlg;

namespace tamro {
class DataExchange;
}

class XCfgDlg {
public:
    // The help id is the template id.
    XCfgDlg(int templateId, int modal);
    virtual ~XCfgDlg();
    XCfgDlg(const XCfgDlg&) = delete;
    XCfgDlg& operator=(const XCfgDlg&) = delete;

    // Finds the template in the resource chain and keeps a copy: 1, else 0.
    int LoadTemplateAndSetStyle();
    // 1 when already started; else loads the template and makes the page's
    // window in the frame (0 when either fails), hides its controls 1 and 2,
    // runs OnInitDialog and gives 1.
    virtual int StartModeless(XCfgFrameDlg* frame);
    // 1 when not started; else takes the controls' values with validation:
    // 0 when that fails (the user was told; the page stays), else the window
    // goes and the result is 1.
    virtual int StopModeless();
    // Runs a dialog made modal on the process's modal host (ModalHost.h):
    // its window from the template, OnInitDialog, then until OnOK or
    // OnCancel ends it. The result: IDOK or IDCANCEL (a dialog closed
    // otherwise); -1 when the dialog is not modal, runs already, or its
    // template or window cannot be made.
    int DoModal();
    // End a modal dialog; a page in a frame ignores them.
    virtual void OnOK();
    virtual void OnCancel();

    unsigned GetHelpId() const { return m_nHelpId; }
    int GetTemplateId() const { return m_nTemplateId; }
    bool IsStarted() const { return m_bStarted; }
    bool IsModal() const { return m_bModal; }
    // The modal result (0 while running).
    int GetResult() const { return m_nResult; }
    // The page's controls while it has a window, else null.
    tamro::PageControls* Controls() const { return m_pControls.get(); }
    const res::DialogTemplate* Template() const { return m_template ? &*m_template : nullptr; }

    // The data exchange: false when a value did not validate.
    bool UpdateData(bool saveAndValidate = true);

protected:
    // After the window is made: loads the controls from the data.
    virtual bool OnInitDialog();
    virtual void DoDataExchange(tamro::DataExchange& dx);
    void EndDialog(int result) { m_nResult = result; }

private:
    int m_nTemplateId;
    unsigned m_nHelpId;
    bool m_bStarted = false;
    bool m_bModal;
    int m_nResult = 0;
    std::optional<res::DialogTemplate> m_template;
    std::unique_ptr<tamro::PageControls> m_pControls;
};
