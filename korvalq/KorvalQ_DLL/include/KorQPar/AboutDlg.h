#pragma once
// Dialog 100 "Info": the program's version and the strings of its version
// resource.
#include "KorQPar/VersionInfo.h"

#include "platform/ui/Dialog.h"

#include <optional>
#include <string>

namespace korqpar {

class CAboutDlg : public ui::Dialog {
public:
    // The texts come from `version`; without one they stay empty.
    explicit CAboutDlg(const std::optional<VersionInfo>& version = ProgramVersion(), QWidget* parent = nullptr);

    const std::string& Version() const { return m_version; }
    const std::string& Product() const { return m_product; }
    const std::string& Company() const { return m_company; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;

private:
    std::string m_product, m_company, m_description, m_copyright, m_version;
};

} // namespace korqpar
