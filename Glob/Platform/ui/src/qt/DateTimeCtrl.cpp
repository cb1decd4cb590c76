#include "platform/ui/DateTimeCtrl.h"

#include "platform/ui/Dialog.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QFocusEvent>
#include <QLocale>

#include <algorithm>

namespace ui {

namespace {

using namespace res::style;

// The Qt field for a run of `n` equal Windows format letters; null for a
// letter that is no field.
const char* Field(char letter, size_t n)
{
    switch (letter) {
    case 'd':
        return n == 1 ? "d" : n == 2 ? "dd" : n == 3 ? "ddd" : "dddd";
    case 'M':
        return n == 1 ? "M" : n == 2 ? "MM" : n == 3 ? "MMM" : "MMMM";
    case 'y':
        return n <= 2 ? "yy" : "yyyy";
    case 'h':
        return n == 1 ? "h" : "hh";
    case 'H':
        return n == 1 ? "H" : "HH";
    case 'm':
        return n == 1 ? "m" : "mm";
    case 's':
        return n == 1 ? "s" : "ss";
    case 't':
        return "AP";
    default:
        return nullptr;
    }
}

// Qt reads every letter as a possible field: literal text goes in quotes.
void AppendLiteral(QString& out, const std::string& text)
{
    if (text.empty())
        return;
    QString t = QString::fromStdString(text);
    t.replace("'", "''");
    out += '\'' + t + '\'';
}

// The literal text of a quoted run starting behind the opening quote at
// `i`; `i` ends behind the closing quote. "''" stands for one quote.
std::string Quoted(std::string_view f, size_t& i)
{
    std::string text;
    while (i < f.size()) {
        if (f[i] != '\'') {
            text += f[i++];
        } else if (i + 1 < f.size() && f[i + 1] == '\'') {
            text += '\'';
            i += 2;
        } else {
            ++i;
            break;
        }
    }
    return text;
}

QString StyleFormat(uint32_t style)
{
    if ((style & DTS_TIMEFORMAT) == DTS_TIMEFORMAT)
        return "HH:mm:ss";
    return QLocale().dateFormat((style & DTS_LONGDATEFORMAT) ? QLocale::LongFormat
                                                             : QLocale::ShortFormat);
}

std::tm ToTm(const SystemTime& t)
{
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return tm;
}

SystemTime FromTm(const std::tm& tm)
{
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

const QDateTime kEarliest(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
const QDateTime kLatest(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);

} // namespace

QString QtDateTimeFormat(std::string_view f)
{
    QString out;
    std::string literal;
    size_t i = 0;
    while (i < f.size()) {
        if (f[i] == '\'') {
            ++i;
            literal += Quoted(f, i);
            continue;
        }
        size_t n = 1;
        while (i + n < f.size() && f[i + n] == f[i])
            ++n;
        if (const char* field = Field(f[i], n)) {
            AppendLiteral(out, literal);
            literal.clear();
            out += field;
            i += n;
        } else {
            literal += f[i++];
        }
    }
    AppendLiteral(out, literal);
    return out;
}

// The shown value is kept as a UTC date-time: Qt then converts nothing, and
// every date and time of day can be shown (also those a zone skips).
DateTimeCtrl::DateTimeCtrl(uint32_t style, QWidget* parent)
    : QDateTimeEdit(parent), style_(style)
{
    setTimeSpec(Qt::UTC);
    setDateTimeRange(kEarliest, kLatest);
    setCalendarPopup(!(style & DTS_UPDOWN));
    SetFormat({});
    SetTime(std::time(nullptr), false);
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (quiet_)
            return;
        isDst_ = -1;
        emit Notified(DTN_DATETIMECHANGE);
    });
}

DateTimeCtrl::~DateTimeCtrl()
{
    if (popup_)
        popup_->removeEventFilter(this);
}

bool DateTimeCtrl::SetFormat(const std::string& format)
{
    QString qt = format.empty() ? StyleFormat(style_) : QtDateTimeFormat(format);
    // Qt drops the fields a new format does not show; the picker keeps them.
    SystemTime value = GetTime();
    int isDst = isDst_;
    quiet_ = true;
    setDisplayFormat(qt);
    quiet_ = false;
    Show(value, isDst);
    WatchPopup();
    return displayFormat() == qt;
}

bool DateTimeCtrl::Show(const SystemTime& t, int isDst)
{
    QDateTime v(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second), Qt::UTC);
    if (!v.isValid() || v < kEarliest || v > kLatest)
        return false;
    quiet_ = true;
    setDateTime(v);
    quiet_ = false;
    isDst_ = isDst;
    return true;
}

bool DateTimeCtrl::SetTime(const SystemTime& t)
{
    return Show(t, -1);
}

SystemTime DateTimeCtrl::GetTime() const
{
    QDateTime v = dateTime();
    return {v.date().year(), v.date().month(), v.date().day(),
            v.time().hour(), v.time().minute(), v.time().second()};
}

bool DateTimeCtrl::SetTime(std::time_t t, bool utc)
{
    std::tm tm{};
    if (!(utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)))
        return false;
    return Show(FromTm(tm), utc ? -1 : tm.tm_isdst);
}

std::time_t DateTimeCtrl::GetTime(bool utc) const
{
    std::tm tm = ToTm(GetTime());
    if (utc)
        return timegm(&tm);
    tm.tm_isdst = isDst_;
    return std::mktime(&tm);
}

// The calendar window exists once the format has a date; it is watched for
// the drop-down and close-up, and put under the right edge when asked.
void DateTimeCtrl::WatchPopup()
{
    if (popup_ || !calendarPopup())
        return;
    if (QCalendarWidget* cal = calendarWidget()) {
        popup_ = cal->window();
        popup_->installEventFilter(this);
    }
}

bool DateTimeCtrl::eventFilter(QObject* watched, QEvent* e)
{
    if (watched != popup_ || (e->type() != QEvent::Show && e->type() != QEvent::Hide))
        return QDateTimeEdit::eventFilter(watched, e);
    if (e->type() == QEvent::Show && (style_ & DTS_RIGHTALIGN)) {
        int right = mapToGlobal(QPoint(width(), 0)).x();
        popup_->move(right - popup_->width(), popup_->y());
    }
    emit Notified(e->type() == QEvent::Show ? DTN_DROPDOWN : DTN_CLOSEUP);
    return false;
}

void DateTimeCtrl::focusOutEvent(QFocusEvent* e)
{
    QDateTimeEdit::focusOutEvent(e);
    // The drop-down calendar is part of the picker.
    if (e->reason() != Qt::PopupFocusReason)
        emit Notified(NM_KILLFOCUS);
}

} // namespace ui
