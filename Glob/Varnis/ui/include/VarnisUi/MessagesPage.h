#pragma once
// The messages of one measuring point's message channel in a time range,
// listed as time stamp and text, and printed on request.
#include "Varnis/OleDateTime.h"
#include "Varnis/records/ChannelID.h"

#include "platform/ui/Dialog.h"

#include <string>
#include <vector>

class CVarnisMeasuringPointConnector;
namespace ui {
class DateTimeCtrl;
class ListCtrl;
}

class CMessagesPage : public ui::Dialog {
public:
    static constexpr unsigned IDD = 6004;
    static constexpr int kList = 1008, kStart = 1009, kEnd = 1010, kPrint = 1011;

    CMessagesPage(CVarnisMeasuringPointConnector* point, QWidget* parent = nullptr);

    // Reads the channel's messages of the range into the list.
    void FillList();
    void OnPrint();
    // The title of the printed report: "<point>\<channel type's text>".
    std::string PrintTitle() const;

    ui::ListCtrl* List() const;
    ui::DateTimeCtrl* Picker(int id) const;
    const std::vector<std::string>& ReportLines() const { return m_arrReport; }

    SChannelID m_ChannelID{CT_Messages, PH_None, MVT_Binary};
    COleDateTime m_RangeStart; // local time, the current time at first
    COleDateTime m_RangeEnd;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;

private:
    void OnPickerChange(bool start);
    void ReadLines();

    std::vector<std::string> m_arrReport;
    bool m_bStartChangedLast = true;
    const COleDateTime m_LowerLimit{1970, 1, 1, 0, 0, 0};
    const COleDateTime m_UpperLimit{2038, 1, 1, 0, 0, 0};
    CVarnisMeasuringPointConnector* m_pPoint;
};
