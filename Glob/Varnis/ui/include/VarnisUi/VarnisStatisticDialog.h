#pragma once
// The statistic page: a list of text lines (written by a report visitor
// before the window is made) and a "Drucken" button that prints them.
#include "platform/ui/Dialog.h"

#include <string>
#include <vector>

namespace ui {
class ListCtrl;
}

class CVarnisStatisticDialog : public ui::Dialog {
public:
    static constexpr unsigned IDD = 6003;
    static constexpr int kList = 1008, kPrint = 1011;

    explicit CVarnisStatisticDialog(QWidget* parent = nullptr);

    // Prints the lines under the title "<name>\Archivstatistik".
    void OnPrint();
    ui::ListCtrl* List() const;

    std::vector<std::string> m_arrLines;
    std::string m_strName; // the archive's name

protected:
    bool OnInitDialog() override;
};
