#pragma once
// The date-time picker ("SysDateTimePick32"): a date, a time or both, shown
// in a display format of the Windows picker notation, with a drop-down
// calendar unless the style asks for up-down arrows.
#include <QDateTimeEdit>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace ui {

// A calendar date and time of day as the picker shows it (no zone).
struct SystemTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// A display format in the Windows picker notation ("dd.MM.yyyy - HH:mm:ss",
// text in single quotes) as Qt's display format. Qt has no one-digit year
// ("y" shows two digits) and no one-letter AM/PM ("t" shows "AM"/"PM").
QString QtDateTimeFormat(std::string_view windowsFormat);

class DateTimeCtrl : public QDateTimeEdit {
    Q_OBJECT
public:
    // The picker starts with the current local time.
    explicit DateTimeCtrl(uint32_t style, QWidget* parent = nullptr);
    ~DateTimeCtrl() override;

    // Windows picker notation; empty: the style's own format again. False
    // when Qt cannot show it (the format stays).
    bool SetFormat(const std::string& format);

    // The shown value as it is. False for a date or time that does not
    // exist or lies outside 1601..9999 (the value stays).
    bool SetTime(const SystemTime& t);
    SystemTime GetTime() const;
    // The value as a point in time, shown as UTC or as local time of the
    // process's zone (TZ). Programmatic changes send no notification.
    bool SetTime(std::time_t t, bool utc);
    std::time_t GetTime(bool utc) const;

signals:
    // DTN_DATETIMECHANGE (a change by the user), DTN_DROPDOWN, DTN_CLOSEUP,
    // NM_KILLFOCUS (the focus left the picker; not for its own calendar).
    void Notified(unsigned code);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    bool Show(const SystemTime& t, int isDst);
    void WatchPopup();

    uint32_t style_;
    bool quiet_ = false;
    // Daylight saving flag of the local time last set, while the shown value
    // is that time: the hour repeated at the end of summer time reads back
    // as the one that was set.
    int isDst_ = -1;
    QWidget* popup_ = nullptr;
};

} // namespace ui
