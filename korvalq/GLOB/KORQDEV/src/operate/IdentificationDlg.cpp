/*
 * Asks the device for its identification, cuts the fixed-column answer into values and shows them
 * in a dialog. The source sends the request and returns the answer as text, ParseIdentification
 * splits it, and the model puts a placeholder wherever a value is empty. The dialog opens with
 * placeholders and queries the device when OnReceiveIdentification is called.
 */
#include "KorQDev/operate/IdentificationDlg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/comm/ConnectionCfg.h"
#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/device/KorDevice.h"

#include "Comm/CommRes.h"

#include <cstring>

namespace kordev {

namespace {

// The order must match the values array in OnReceiveIdentification; it differs from the order of
// the columns in the answer.
constexpr int kFieldIds[6] = {kIdentOrderText,       kIdentSerialText,  kIdentFirmwareText,
                              kIdentCalibrationText, kIdentAddressText, kIdentFrequencyText};

// The columns [at, at + width) of `text`; empty unless the text reaches to
// their end.
std::string Columns(std::string_view text, size_t at, size_t width)
{
    return text.size() >= at + width ? std::string(text.substr(at, width)) : std::string();
}

std::string CalibrationText(std::string_view text)
{
    const std::string day = Columns(text, 54, 2), month = Columns(text, 56, 2), year = Columns(text, 58, 4),
                      hour = Columns(text, 62, 2), minute = Columns(text, 64, 2);
    // The minute has the last columns, so if it is there the other parts are too. One test covers
    // all five.
    if (minute.empty())
        return {};
    // Twelve zeros stand for no calibration and get a text of their own. Otherwise "010220240930"
    // becomes "01.02.2024 09:30 GMT".
    if (day + month + year + hour + minute == "000000000000")
        return std::string(kIdentNoCalibration);
    return day + "." + month + "." + year + " " + hour + ":" + minute + " GMT";
}

bool IsIdentification(std::string_view text)
{
    // substr shortens itself for a text under six characters, which then matches neither head.
    const std::string_view head = text.substr(0, 6);
    return head == "g00062" || head == "g00076";
}

} // namespace

// The columns follow one another without gaps, from 6 up to 68. A short answer still yields the
// values it fully contains: with 50 characters order, serial and address are set, while firmware,
// which needs 54, stays empty.
IdentificationValues ParseIdentification(std::string_view text)
{
    if (!IsIdentification(text))
        return {};
    IdentificationValues v;
    v.order = Columns(text, 6, 18);
    v.serial = Columns(text, 24, 18);
    v.address = Columns(text, 42, 3);
    v.firmware = Columns(text, 45, 9);
    v.calibration = CalibrationText(text);
    v.frequency = Columns(text, 66, 2);
    return v;
}

// Returns 0 with the answer in text, or an error with text unchanged. 0x101 means that the request
// did not fit into its buffer.
uint32_t DeviceIdentificationSource::ReadIdentification(std::string& text)
{
    CKorQDevConnection* conn = m_pDevice ? m_pDevice->GetConnection(false) : nullptr;
    if (!conn)
        return kNotSupported;
    CGlbMem request;
    if (!request.AddTail(static_cast<unsigned long>(kIdentificationRequest.size()), kIdentificationRequest.data()))
        return 0x101;
    CommResTp record;
    if (uint32_t result = conn->SendCommand(request, record, kIdentificationTimeoutMs))
        return result;
    const char* data = reinterpret_cast<const char*>(record.m_Data.GetPtr());
    // The text ends at the first NUL or at this size, whichever comes first, since a record need
    // not be terminated.
    const size_t size = record.m_Data.GetSize();
    // Another object is no failure: the dialog shows no values for it.
    text.assign(data, data ? strnlen(data, size) : 0);
    return 0;
}

ReadIdentificationDlgModel::ReadIdentificationDlgModel(tamro::PageControls& controls, IdentificationSource& source)
    : m_Controls(controls), m_Source(source)
{
}

void ReadIdentificationDlgModel::OnInitDialog()
{
    m_Fields.fill(std::string(kIdentEmptyField));
    Show();
}

void ReadIdentificationDlgModel::OnReceiveIdentification()
{
    std::string text;
    // An error or an empty answer leaves the values shown before; the error alone brings a
    // message. An answer of another kind parses to empty values and so resets the fields to
    // placeholders.
    if (m_Source.ReadIdentification(text) != 0) {
        m_Controls.MessageBox(LoadString(kIdentReadFailed), "", tamro::MB_OK | tamro::MB_ICONWARNING);
        return;
    }
    if (text.empty())
        return;
    const IdentificationValues v = ParseIdentification(text);
    // The unit is added only to an existing frequency; otherwise " Hz" alone would count as a
    // value and hide the placeholder.
    const std::string values[6] = {v.order,   v.serial, v.firmware, v.calibration, v.address,
                                   v.frequency.empty() ? v.frequency : v.frequency + " Hz"};
    for (size_t i = 0; i < m_Fields.size(); ++i)
        m_Fields[i] = values[i].empty() ? std::string(kIdentEmptyField) : values[i];
    Show();
}

void ReadIdentificationDlgModel::OnHelp()
{
    m_Controls.Help(HelpFileName(), tamro::HELP_CONTEXT, kHelpContextBase + kIdentificationTemplate);
}

bool ReadIdentificationDlgModel::OnHelpInfo(bool forWindow)
{
    if (forWindow)
        OnHelp();
    return true;
}

void ReadIdentificationDlgModel::Show()
{
    for (size_t i = 0; i < m_Fields.size(); ++i)
        m_Controls.SetText(kFieldIds[i], m_Fields[i]);
}

} // namespace kordev
