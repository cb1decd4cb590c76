/*
 * Page for a redirector link: kind of link, its address, port or modem line, and the device behind
 * it. OnInitDialog fills the boxes; after that DoDataExchange shows the stored values and, once
 * CheckFields has accepted the texts, takes them back. OnLoadDeviceList builds a temporary link
 * from what the controls show at that moment, asks the other side for its devices and refills the
 * device box, leaving the stored settings alone.
 */
#include "KorQDev/config/ReDirConnectionDlg.h"

#include "KorQDev/config/ReDirConnectionCfg.h"
#include "KorQDev/config/ReDirDeviceList.h"
#include "config/LinkText.h"
#include "config/ModemLines.h"

#include "Comm/CommRes.h"
#include "Comm/Port.h"
#include "Comm/RedirConnection.h"
#include "Tamro32/dlg/DataExchange.h"
#include "Util/ErrText.h"

#include <algorithm>

namespace kordev {

namespace {

constexpr int kFirstPort = 1;

uintptr_t DeviceData(int id)
{
    // Widened through the signed type so that negative IDs survive: -1 is stored with all bits
    // set, and DeviceId turns it back into -1.
    return static_cast<uintptr_t>(static_cast<intptr_t>(id));
}

int DeviceId(uintptr_t data)
{
    return static_cast<int>(static_cast<intptr_t>(data));
}

// Selects entry `index` of the device box and shows its text, as a
// drop-down box does.
void SelectDevice(tamro::PageControls& c, int index)
{
    c.SetCurSel(kRedirDeviceBox, index);
    // With an empty box nothing gets selected, and there is no entry text to copy.
    if (c.GetCurSel(kRedirDeviceBox) >= 0)
        c.SetText(kRedirDeviceBox, c.GetItemText(kRedirDeviceBox, index));
}

// The value the check accepts of `text`: the text, or empty.
std::string AcceptedOrEmpty(const std::string& text)
{
    return RefusedInPortString(text) ? std::string() : text;
}

void TellError(tamro::PageControls& c, uint32_t code)
{
    c.MessageBox(GetErrText(code), "", tamro::MB_OK | tamro::MB_ICONERROR);
}

} // namespace

CReDirConnectionDlg::CReDirConnectionDlg()
    : ConnectionPage(kRedirPageTemplate), m_pLines(std::make_unique<ModemLineList>())
{
}

CReDirConnectionDlg::~CReDirConnectionDlg() = default;

void CReDirConnectionDlg::OnInitDialog()
{
    auto* c = Controls();
    m_pLines->Fill(*c, kModemLineList);
    c->ResetContent(kPortBox);
    for (int port = kFirstPort; port < kFirstPort + kRedirPortCount; ++port)
        c->AddItem(kPortBox, "COM " + std::to_string(port), static_cast<uintptr_t>(port));
    c->ResetContent(kBaudBox);
    for (int rate : kPageBaudRates)
        c->AddItem(kBaudBox, std::to_string(rate), static_cast<uintptr_t>(rate));
    // Serial cannot be picked here, but stored settings of that kind are still shown, with their
    // port and rate boxes enabled.
    c->Enable(kRedirSerialRadio, false);
    // From now on DoDataExchange may enable controls by kind and rebuild the device box.
    m_bFilled = true;
    SelectDevice(*c, 0);
}

// Finds the entry whose item data is `value`, else the one with `fallback`, else -1. In a box with
// 9600, 19200 and 38400, looking for 57600 with fallback 9600 runs from index 2 down to 0, finds
// no match and returns 0.
int CReDirConnectionDlg::PositionOfData(tamro::PageControls& c, int id, int value, int fallback)
{
    int found = -1;
    for (int i = c.GetCount(id) - 1; i >= 0; --i) {
        const int data = static_cast<int>(c.GetItemData(id, i));
        if (data == value)
            return i;
        if (data == fallback)
            found = i;
    }
    return found;
}

// Enables the controls of the given kind and disables those of the other two; the device box and
// its load button stay usable for every kind.
void CReDirConnectionDlg::EnableForRedirTyp(int kind)
{
    auto* c = Controls();
    if (!c)
        return;
    for (int id : {kRedirAddressEdit, kRedirAddressLabel})
        c->Enable(id, kind == CReDirConnectionCfg::RedirLan);
    for (int id : {kPortBox, kBaudBox, kRedirPortLabel, kRedirRateLabel})
        c->Enable(id, kind == CReDirConnectionCfg::RedirSerial);
    for (int id : {kConfigureModemButton, kModemLineList, kRedirModemLabel, kRedirPhoneLabel, kPhoneEdit})
        c->Enable(id, kind == CReDirConnectionCfg::RedirModem);
    c->Enable(kRedirDeviceBox, true);
    c->Enable(kLoadDeviceListButton, true);
}

// Checks the address and the chosen line, the two texts that go into the port's configuration. The
// first one refused is set back to its last accepted value and false is returned. With `dx` the
// refusal fails the exchange; with null it is told in a box and the field gets the focus.
bool CReDirConnectionDlg::CheckFields(tamro::PageControls& c, tamro::DataExchange* dx)
{
    const int line = c.GetCurSel(kModemLineList);
    const std::string* lineName = m_pLines->NameAt(line);
    struct Field {
        int id;
        std::string text;
    };
    const Field fields[] = {{kRedirAddressEdit, c.GetText(kRedirAddressEdit)},
                            {kModemLineList, lineName ? *lineName : std::string()}};
    for (const Field& field : fields) {
        if (!RefusedInPortString(field.text))
            continue;
        if (field.id == kModemLineList)
            c.SetCurSel(kModemLineList, m_nAcceptedLine);
        else
            c.SetText(field.id, m_strAcceptedAddress);
        if (dx) {
            dx->PrepareCtrl(field.id);
            dx->Fail(RefusedNameText(field.text));
        } else {
            c.MessageBox(RefusedNameText(field.text), "", tamro::MB_OK | tamro::MB_ICONWARNING);
            c.SetFocus(field.id);
        }
        return false;
    }
    // Reached only when both texts passed, so a later refusal restores a pair that was accepted
    // together.
    m_strAcceptedAddress = fields[0].text;
    m_nAcceptedLine = line;
    return true;
}

void CReDirConnectionDlg::DoDataExchange(tamro::DataExchange& dx)
{
    auto& c = dx.Controls();
    if (!dx.IsSaving()) {
        // An unknown line name (-1) shows the first line, and saving then stores that line's name.
        // With no lines at all the stored name is kept.
        m_nLineIndex = std::max(m_pLines->PositionOf(m_strLineName), 0);
        m_strPhoneField = m_strPhoneNr;
        m_nLinkRadio = m_nRedirTyp;
        if (m_bFilled) {
            EnableForRedirTyp(m_nRedirTyp);
            c.ResetContent(kRedirDeviceBox);
            // The stored device becomes the sole entry, so its name and ID can be shown and saved
            // again without loading the list.
            c.AddItem(kRedirDeviceBox, m_strDeviceName, DeviceData(m_nDeviceID));
            m_strDeviceText = m_strDeviceName;
            SelectDevice(c, 0);
        }
        // A stored rate or port that the box does not offer is shown as the default entry.
        m_nRateIndex = PositionOfData(c, kBaudBox, m_nBaudRate, kShownBaudRate);
        m_nPortIndex = PositionOfData(c, kPortBox, m_nPortNr, kFirstPort);
    } else if (!CheckFields(c, &dx)) {
        return;
    }
    dx.Text(kPhoneEdit, m_strPhoneField);
    dx.CBIndex(kModemLineList, m_nLineIndex);
    dx.CBIndex(kBaudBox, m_nRateIndex);
    dx.CBIndex(kPortBox, m_nPortIndex);
    dx.Text(kRedirAddressEdit, m_strAddressField);
    dx.Radio(kRedirLanRadio, m_nLinkRadio);
    dx.Text(kRedirDeviceBox, m_strDeviceText);
    if (!dx.IsSaving()) {
        m_strAcceptedAddress = AcceptedOrEmpty(m_strAddressField);
        const std::string* line = m_pLines->NameAt(m_nLineIndex);
        // With -1 a later refusal clears the selection, so a refused line is not restored.
        m_nAcceptedLine = line && !RefusedInPortString(*line) ? m_nLineIndex : -1;
        return;
    }
    if (const std::string* line = m_pLines->NameAt(m_nLineIndex))
        m_strLineName = *line;
    m_strPhoneNr = m_strPhoneField;
    m_nRedirTyp = m_nLinkRadio;
    // Without a selection the stored rate stays; the same holds for the port below.
    if (m_nRateIndex >= 0)
        m_nBaudRate = static_cast<int>(c.GetItemData(kBaudBox, m_nRateIndex));
    if (m_nPortIndex >= 0)
        m_nPortNr = static_cast<int>(c.GetItemData(kPortBox, m_nPortIndex));
    m_strDeviceName = m_strDeviceText;
    // A typed name is no entry, even where the box keeps the selection.
    const int device = c.GetCurSel(kRedirDeviceBox);
    // Text and entry must agree. If entry "Press A" with ID 5 is selected and the user types
    // "Press B", the selection may still be there, but the ID becomes -1.
    const bool chosen = device >= 0 && c.GetItemText(kRedirDeviceBox, device) == m_strDeviceText;
    m_nDeviceID = chosen ? DeviceId(c.GetItemData(kRedirDeviceBox, device)) : -1;
}

void CReDirConnectionDlg::OnRedirTypChanged()
{
    auto* c = Controls();
    if (!c)
        return;
    // Kept in the field of the exchange only; m_nRedirTyp changes when the page is saved.
    m_nLinkRadio = c->GetRadio(kRedirLanRadio);
    EnableForRedirTyp(m_nLinkRadio);
}

void CReDirConnectionDlg::OnConfigureModem()
{
    if (auto* c = Controls())
        ConfigureModems(*c, *m_pLines, kModemLineList);
}

void CReDirConnectionDlg::OnLoadDeviceList()
{
    auto* c = Controls();
    if (!c || !CheckFields(*c, nullptr))
        return;
    // A link of its own, local to this call; its destructor releases whatever is left on an early
    // return.
    CReDirConnectionCfg link;
    link.SetRedirTyp(c->GetRadio(kRedirLanRadio));
    link.SetPhoneNr(c->GetText(kPhoneEdit));
    if (const std::string* line = m_pLines->NameAt(c->GetCurSel(kModemLineList)))
        link.SetLine(*line);
    if (const int port = c->GetCurSel(kPortBox); port >= 0)
        link.SetPortNr(static_cast<int>(c->GetItemData(kPortBox, port)));
    if (const int rate = c->GetCurSel(kBaudBox); rate >= 0)
        link.SetBaudRate(static_cast<int>(c->GetItemData(kBaudBox, rate)));
    link.SetIPAddress(c->GetText(kRedirAddressEdit));

    CRedirConnection* conn = link.GetRedirConnection();
    if (!conn)
        return; // told there or by the manager
    CPort* port = link.GetPort();
    // A port that is already open is used as it is; the transfer can start only on an open port.
    uint32_t rc = port->IsOpen() ? 0 : link.Open(false);
    if (rc == 0)
        rc = conn->StartDataTransfer();
    if (rc != 0) {
        // This also closes the port, which may have been opened before the transfer failed to
        // start.
        link.ReleaseRedirConnection();
        TellError(*c, rc);
        return;
    }
    const std::string request = DeviceListRequest();
    CommResTp record;
    rc = conn->DoSWDevJob(request.data(), static_cast<uint32_t>(request.size()), record, kDeviceListTimeoutMs,
                          nullptr, 0, 0, -1);
    // Taken down before the result is looked at, so success and failure share one path. `conn` and
    // `port` must not be used after the release; the reply is read from `record`.
    conn->StopDataTransfer();
    port->Close();
    link.ReleaseRedirConnection();
    if (rc != 0) {
        TellError(*c, rc);
        // The old entries are still in the box, so the first one is shown again.
        SelectDevice(*c, 0);
        return;
    }
    FillDeviceBox(*c, record.m_Data.GetPtr(), record.m_Data.GetSize());
}

void CReDirConnectionDlg::FillDeviceBox(tamro::PageControls& c, const unsigned char* reply, size_t size)
{
    c.ResetContent(kRedirDeviceBox);
    // Cleared here because SelectDevice writes no text when the reply holds no devices.
    c.SetText(kRedirDeviceBox, "");
    for (const RedirDeviceEntry& entry : ParseDeviceList(reply, size))
        c.AddItem(kRedirDeviceBox, entry.name, DeviceData(entry.id));
    SelectDevice(c, 0);
}

} // namespace kordev
