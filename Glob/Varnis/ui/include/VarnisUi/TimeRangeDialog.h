#pragma once
// Choosing a time range (From, To) in local time within the range for
// which an archive holds data. The caller sets the earliest and latest data
// time before the dialog runs and reads m_From and m_To after OK.
#include "Varnis/OleDateTime.h"
#include "Varnis/PQUTCTimeStamp.h"

#include "platform/ui/Dialog.h"

namespace ui {
class DateTimeCtrl;
}

class CTimeRangeDialog : public ui::Dialog {
public:
    static constexpr unsigned IDD = 1001;
    static constexpr int kFrom = 1009, kTo = 1010;

    explicit CTimeRangeDialog(QWidget* parent = nullptr);

    CPQUTCTimeStamp m_EarliestTime = CPQUTCTimeStamp::InvalidTS();
    CPQUTCTimeStamp m_LatestTime = CPQUTCTimeStamp::InvalidTS();
    COleDateTime m_From; // local time, the current time at first
    COleDateTime m_To;

    ui::DateTimeCtrl* Picker(int id) const;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;

private:
    // One picker's change: the other end of the range is fixed.
    void OnChange(bool from);
    void OnDropDown();
    void OnCloseUp();
    void Read();
    void Write();

    bool m_bDropDown = false;
    // A change made while the calendar was dropped down, checked when it
    // closes: 0 none, 1 From, 2 To.
    int m_nPendingCheck = 0;
};

// Local date-time values in the zone "localtime" and their instants.
CPQUTCTimeStamp LocalToUTC(const COleDateTime& local);
COleDateTime UTCToLocal(const CPQUTCTimeStamp& utc);
