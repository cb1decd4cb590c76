#pragma once
// The archive's page (template 6001): the active sub-archive, the project
// file, the round-trip switch and the archive's own status messages.
#include "pages/ChildPage.h"

#include <string>

class CVarnisArchive;

namespace varnisui {

class CArchivePage : public ChildPage {
public:
    static constexpr unsigned IDD = 6001;
    enum : int { kLocation = 1000, kActive = 1005, kRoundTrip = 1007, kMessages = 1008 };

    CArchivePage(CVarnisArchive& archive, QWidget* parent);
    // The message channel's entries: time in column 0, text in column 1.
    void FillMessageList();

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;

private:
    void OnRoundTrip();

    int m_nActiveNumber = 0;
    std::string m_strLocation;
    CVarnisArchive* m_pArchive;
};

} // namespace varnisui
