#include "KorQDev/common/KorCommonDlg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/common/KorCommon.h"

#include "common/KorPrint.h"
#include "rec/TimeList.h"

#include "Tamro32/dlg/DDX.h"
#include "Tamro32/dlg/DataExchange.h"

#include <ctime>
#include <tuple>

namespace kordev {

namespace {

// A local date-time in the order it compares.
auto Wall(const COleDateTime& t)
{
    // A tuple compares its first differing element, so the year decides before the month, and so
    // on down to the second.
    return std::tuple(t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond());
}

// The string `id` with its "%s" filled by `value`.
std::string Message(unsigned id, const std::string& value)
{
    return FormatText(LoadString(id), 1024, value.c_str());
}

} // namespace

// An id that was never set gives a default-constructed time.
COleDateTime MemoryDateTimePickers::Get(int id) const
{
    const auto it = times_.find(id);
    return it == times_.end() ? COleDateTime() : it->second;
}

std::string MemoryDateTimePickers::Format(int id) const
{
    const auto it = formats_.find(id);
    return it == formats_.end() ? std::string() : it->second;
}

std::string FormatLocale(const COleDateTime& time)
{
    std::tm t{};
    t.tm_year = time.GetYear() - 1900;
    t.tm_mon = time.GetMonth() - 1;
    t.tm_mday = time.GetDay();
    t.tm_hour = time.GetHour();
    t.tm_min = time.GetMinute();
    t.tm_sec = time.GetSecond();
    t.tm_isdst = -1;
    // mktime works on a copy because it may move the time: an hour skipped by daylight saving,
    // such as 02:30, comes back as another hour. In that case the copy is dropped and the text
    // shows the hour as entered.
    std::tm normal = t;
    // The weekday and the zone's name; the fields as given.
    if (std::mktime(&normal) != static_cast<std::time_t>(-1) && normal.tm_hour == t.tm_hour)
        t = normal;
    char buf[128];
    const size_t n = std::strftime(buf, sizeof buf, "%c", &t);
    return std::string(buf, n);
}

} // namespace kordev

using namespace kordev;

KorCommonDlg::KorCommonDlg(int modal, KorCfgCommon* owner, XCfgManager* manager)
    : TvCfgDlg(kCommonPageTemplate, modal, owner, manager), m_pickers(std::make_unique<MemoryDateTimePickers>())
{
    EnsureStarted(); // the template is ours
}

// Takes ownership of the new pickers; null is ignored. Formats and times set so far are carried
// over only from the in-memory pickers, and this must happen before the assignment, which destroys
// them.
void KorCommonDlg::SetPickers(std::unique_ptr<DateTimePickers> pickers)
{
    if (!pickers)
        return;
    if (auto* memory = dynamic_cast<MemoryDateTimePickers*>(m_pickers.get())) {
        for (const auto& [id, format] : memory->Formats())
            pickers->SetFormat(id, format);
        for (const auto& [id, time] : memory->Times())
            pickers->Set(id, time);
    }
    m_pickers = std::move(pickers);
}

int KorCommonDlg::StartModeless(XCfgFrameDlg* frame)
{
    // Read before the base class starts the page, as it tells a first start from a repeated one;
    // PageStarted runs only for the first.
    const bool starting = !IsStarted();
    m_bActive = true;
    const int started = TvCfgDlg::StartModeless(frame);
    if (started && starting)
        PageStarted(*this);
    return started;
}

int KorCommonDlg::StopModeless()
{
    if (IsStarted()) {
        // PeriodReversed looks at m_fields, so the controls must be read first. CorrectEnd then
        // changes only m_fields and the picker; the storage follows with the next saving exchange.
        UpdateData(true);
        if (PeriodReversed())
            CorrectEnd();
    }
    // From here on OnPickerKillFocus does nothing, so a picker losing the focus while the page
    // closes starts no correction.
    m_bActive = false;
    return TvCfgDlg::StopModeless();
}

bool KorCommonDlg::OnInitDialog()
{
    TvCfgDlg::OnInitDialog();
    const std::string format = LoadString(kPickerFormatId);
    m_pickers->SetFormat(kStartPicker, format);
    m_pickers->SetFormat(kEndPicker, format);
    FillList(kBaseTimeOtherList, &TimeBaseEntry::ForMinMaxOther, m_fields.codeOther);
    FillList(kBaseTimeUIList, &TimeBaseEntry::ForMinMaxUI, m_fields.codeUI);
    // Comes after the lists are filled, so that there are entries to select for the stored codes.
    UpdateData(false);
    // Going through the option handler also checks a stored interval, so a reversed one is
    // corrected as soon as the page opens.
    if (m_fields.recording == 2)
        OnRecordingOption(2);
    else
        EnablePickers();
    return true;
}

void KorCommonDlg::FillList(int id, uint32_t TimeBaseEntry::*flag, uint32_t code)
{
    if (auto* c = Controls())
        FillTimeList(*c, id, m_fields.frequency, flag, code);
}

// The order depends on the direction: when loading, the storage fills m_fields before the controls
// are set; when saving, the storage is written last, once all the fields have been read.
void KorCommonDlg::DoDataExchange(tamro::DataExchange& dx)
{
    TvCfgDlg::DoDataExchange(dx);
    auto* data = static_cast<KorCfgCommon*>(GetOwner());
    if (!dx.IsSaving())
        data->ExchangeDialogData(false, m_fields);
    // A list without a selection keeps its code.
    for (auto [id, code] : {std::pair{kBaseTimeUIList, &m_fields.codeUI}, {kBaseTimeOtherList, &m_fields.codeOther}}) {
        uint32_t value = *code;
        DDX_CBData(dx, id, value);
        if (value != 0xFFFFFFFFu)
            *code = value;
    }
    if (dx.IsSaving()) {
        m_fields.start = m_pickers->Get(kStartPicker);
        m_fields.end = m_pickers->Get(kEndPicker);
    } else {
        m_pickers->Set(kStartPicker, m_fields.start);
        m_pickers->Set(kEndPicker, m_fields.end);
    }
    dx.Radio(kFlickerRadio, m_fields.flicker);
    dx.Radio(kPowerRadio, m_fields.power);
    dx.Radio(kRecordingRadio, m_fields.recording);
    dx.Radio(kOverwriteRadio, m_fields.overwrite);
    if (dx.IsSaving())
        data->ExchangeDialogData(true, m_fields);
}

// Mode 0 disables both pickers, mode 1 enables the start, and mode 2 enables both.
void KorCommonDlg::EnablePickers()
{
    if (auto* c = Controls()) {
        c->Enable(kStartPicker, m_fields.recording >= 1);
        c->Enable(kEndPicker, m_fields.recording == 2);
    }
}

void KorCommonDlg::OnRecordingOption(int option)
{
    m_fields.recording = option;
    EnablePickers();
    if (option != 2)
        return;
    // This reads the radio buttons again and overwrites the option set above, so the button must
    // already be selected when the handler runs.
    UpdateData(true);
    if (PeriodReversed())
        CorrectEnd();
}

// Corrects the other time, not the one just left, so the user's latest entry stands.
void KorCommonDlg::OnPickerKillFocus(int id)
{
    if (!m_bActive || (id != kStartPicker && id != kEndPicker))
        return;
    UpdateData(true);
    if (!PeriodReversed())
        return;
    if (id == kStartPicker)
        CorrectEnd();
    else
        CorrectStart();
}

// Equal times count as reversed too, since an interval needs an end after its start. Modes other
// than 2 have no end to compare.
bool KorCommonDlg::PeriodReversed() const
{
    return m_fields.recording == 2 && !(Wall(m_fields.start) < Wall(m_fields.end));
}

// Moves the end to the first of January after the start's year, which is later than any time in
// that year: a start of 2024-05-03 gives 2025-01-01 00:00:00.
void KorCommonDlg::CorrectEnd()
{
    m_fields.end = COleDateTime(m_fields.start.GetYear() + 1, 1, 1, 0, 0, 0);
    m_pickers->Set(kEndPicker, m_fields.end);
    if (auto* c = Controls())
        c->MessageBox(Message(kEndCorrectedId, FormatLocale(m_fields.end)), {}, tamro::MB_OK);
}

// Tries the first of January of the end's own year, then goes back a year if that is not earlier.
// An end of 2024-06-01 gives 2024-01-01; an end of exactly 2024-01-01 00:00:00 needs a second pass
// and gives 2023-01-01.
void KorCommonDlg::CorrectStart()
{
    int year = m_fields.end.GetYear();
    do
        m_fields.start = COleDateTime(year--, 1, 1, 0, 0, 0);
    while (!(Wall(m_fields.start) < Wall(m_fields.end)));
    m_pickers->Set(kStartPicker, m_fields.start);
    if (auto* c = Controls())
        c->MessageBox(Message(kStartCorrectedId, FormatLocale(m_fields.start)), {}, tamro::MB_OK);
}

bool KorCommonDlg::OnHelpInfo(bool forWindow)
{
    return PageHelpRequest(*this, forWindow);
}
