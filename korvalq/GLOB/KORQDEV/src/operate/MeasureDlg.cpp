/*
 * Polls the device on a timer and shows its frequency, its momentary values and the local time of
 * the reading. It also holds the request and answer helpers that the calibration dialog uses.
 * Exchange wraps ExchangeResult for callers that need the answer, and the text functions check the
 * head of an answer before cutting fields out of it. The model arms the timer when the dialog
 * opens and again after each poll until OnOK closes it.
 */
#include "KorQDev/operate/MeasureDlg.h"

#include "KorQDev/operate/TimeDialogs.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/device/KorDevice.h"

#include "Comm/CommRes.h"
#include "Util/CNumbers.h"

#include <cstdio>
#include <cstdlib>

namespace kordev {

namespace {

constexpr size_t kHeadLength = 6;
constexpr size_t kFrequencyAt = 66, kFrequencyLength = 2;
constexpr size_t kFieldLength = 5;

// Describes one number in the answer: its first column, the divisor that gives the shown unit, and
// the print format.
struct MomentaryField {
    size_t at;
    double scale;
    const char* format;
};
// The entries are in the order of kMomentaryEdits. Fields of kFieldLength digits lie side by side
// from column 6 up to 36.
constexpr std::array<MomentaryField, 6> kMomentaryFields{{
    {6, 100.0, "%5.2f"},
    {11, 100.0, "%5.2f"},
    {16, 100.0, "%5.2f"},
    {21, 10000.0, "%5.4f"},
    {26, 10000.0, "%5.4f"},
    {31, 10000.0, "%5.4f"},
}};

// The part of `text` at [at, at + n) that exists.
std::string Cut(const std::string& text, size_t at, size_t n)
{
    return at < text.size() ? text.substr(at, n) : std::string();
}

std::string FieldText(const std::string& answer, const MomentaryField& field)
{
    // The answer has no decimal point, so the scale supplies it: "23012" with 100 gives 230.12,
    // and "09987" with 10000 gives 0.9987.
    const double value = cnum::Atof(Cut(answer, field.at, kFieldLength).c_str()) / field.scale;
    return cnum::Format(field.format, value);
}

std::string LocalTimeText()
{
    const COleDateTime now = CurrentLocalTime();
    char text[64];
    std::snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u", unsigned(now.GetDay()), unsigned(now.GetMonth()),
                  unsigned(now.GetYear()), unsigned(now.GetHour()), unsigned(now.GetMinute()),
                  unsigned(now.GetSecond()));
    return text;
}

} // namespace

// Returns the result of the send, or 0x101 if the buffer could not take the request; answer is
// untouched in that case. After a send it is filled whatever the result, so callers must look at
// the result first.
uint32_t ExchangeResult(CKorQDevConnection& conn, const std::string& request, uint32_t timeoutMs, std::string* answer)
{
    CGlbMem data;
    if (!data.AddTail(static_cast<unsigned long>(request.size()), request.data()))
        return 0x101;
    CommResTp record;
    const uint32_t result = conn.SendCommand(data, record, timeoutMs);
    if (answer)
        answer->assign(reinterpret_cast<const char*>(record.m_Data.GetPtr()), record.m_Data.GetSize());
    return result;
}

std::optional<std::string> Exchange(CKorQDevConnection& conn, const std::string& request, uint32_t timeoutMs)
{
    std::string answer;
    // An empty answer counts as a failure, so a returned string has at least one character.
    if (ExchangeResult(conn, request, timeoutMs, &answer) != 0 || answer.empty())
        return std::nullopt;
    return answer;
}

// The heads are those that ParseIdentification accepts too, and the frequency has the same columns
// there. With "50" in them the text is "50 Hz".
std::optional<std::string> FrequencyText(const std::string& answer)
{
    const std::string head = answer.substr(0, kHeadLength);
    if (head != "g00062" && head != "g00076")
        return std::nullopt;
    return Cut(answer, kFrequencyAt, kFrequencyLength) + " Hz";
}

std::optional<std::array<std::string, 6>> MomentaryTexts(const std::string& answer)
{
    // An answer shorter than the head compares as unequal, so it needs no length test.
    if (answer.compare(0, kHeadLength, "e00030") != 0)
        return std::nullopt;
    std::array<std::string, 6> texts;
    for (size_t i = 0; i < texts.size(); ++i)
        texts[i] = FieldText(answer, kMomentaryFields[i]);
    return texts;
}

std::optional<std::string> ReadFrequency(CKorQDevConnection& conn)
{
    const auto answer = Exchange(conn, "G00000", kOperateReadTimeoutMs);
    return answer ? FrequencyText(*answer) : std::nullopt;
}

// Returns true only after a full round. If the second request fails, the new frequency is already
// shown, but the values and the time stay, so the time shown belongs to the values.
bool PollMeasuredValues(CKorQDevConnection& conn, tamro::PageControls& controls)
{
    const auto frequency = ReadFrequency(conn);
    if (!frequency)
        return false;
    controls.SetText(kFrequencyText, *frequency);
    const auto answer = Exchange(conn, "E00000", kOperateReadTimeoutMs);
    const auto texts = answer ? MomentaryTexts(*answer) : std::nullopt;
    if (!texts)
        return false;
    for (size_t i = 0; i < texts->size(); ++i)
        controls.SetText(kMomentaryEdits[i], (*texts)[i]);
    controls.SetText(kMeasureTimeEdit, LocalTimeText());
    return true;
}

MeasureDlgModel::MeasureDlgModel(tamro::PageControls& controls, PollTimer& timer, KorDevice* device)
    : controls_(controls), timer_(timer), device_(device)
{
    EnsureStarted();
}

void MeasureDlgModel::OnInitDialog()
{
    // Fetched once and kept for all ticks, so the connection has to outlive the open dialog.
    conn_ = device_ ? device_->GetConnection(false) : nullptr;
    controls_.SetText(kFrequencyText, kNoFrequency);
    closed_ = false;
    timer_.Arm(kMeasureTimer, kMeasureTickMs);
}

void MeasureDlgModel::OnTimer(unsigned id)
{
    // A tick that was already under way when OnOK ran is dropped here and does not arm the timer
    // again.
    if (id != kMeasureTimer || closed_)
        return;
    if (conn_)
        PollMeasuredValues(*conn_, controls_);
    // Armed after the poll has returned, so a slow device delays the next tick. This also happens
    // without a connection or after a failed poll, so one missed answer does not end the updates.
    timer_.Arm(kMeasureTimer, kMeasureTickMs);
}

void MeasureDlgModel::OnOK()
{
    // Set before the timer is disarmed, so that OnTimer refuses a late tick.
    closed_ = true;
    timer_.Disarm(kMeasureTimer);
}

void MeasureDlgModel::OnHelp()
{
    controls_.Help(HelpFileName(), tamro::HELP_CONTEXT, kHelpContextBase + kMeasureTemplate);
}

bool MeasureDlgModel::OnHelpInfo(bool forWindow)
{
    if (forWindow)
        OnHelp();
    return true;
}

} // namespace kordev
