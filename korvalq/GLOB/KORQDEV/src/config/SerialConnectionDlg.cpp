/*
 * Runs the dialog page on which the user picks or types a serial port and sets baud rate and echo.
 * OnInitDialog fills the boxes from the shared port list, and DoDataExchange moves values between
 * the members and the controls. Typed text goes through CheckPortName, both when the box loses the
 * focus and when the page is saved; it sets m_nSelect, which the callers then pass to SelectPort.
 * The shown text may carry a product name, so m_entryNames keeps the plain port name for the same
 * position in the box.
 */
#include "KorQDev/config/SerialConnectionDlg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/config/SerialConnectionCfg.h"

#include "common/KorPrint.h"
#include "config/LinkText.h"

#include "Tamro32/cfg/PageControls.h"
#include "Tamro32/dlg/DataExchange.h"
#include "Tamro32/single/TvSerialPortNames.h"

#include <algorithm>
#include <cctype>

namespace kordev {

namespace {

// An empty prefix matches any text. The casts to unsigned char are needed because tolower is
// undefined for negative values, which umlauts can have as plain char.
bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (prefix.size() > text.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// "dürfen Sie nicht öffnen ... Gruppe ..."
constexpr unsigned kRefusedPortsId = 19026;

// Port "COM3" with product "Adapter" shows as "COM3  (Adapter)"; EntryName leads back from the
// entry to "COM3".
std::string PortEntryText(const std::string& name, const std::string& product)
{
    return product.empty() ? name : name + "  (" + product + ")";
}

// The ports the user may not open, and what to do, in one box.
void TellRefusedPorts(tamro::PageControls& c, const std::vector<TvSerialPortNames::Refused>& refused)
{
    if (refused.empty())
        return;
    std::string names;
    for (const TvSerialPortNames::Refused& r : refused)
        names += (names.empty() ? "" : ", ") + r.name;
    // One message covers the whole list, with the group of the first port standing for the rest;
    // the text takes the group twice.
    const std::string& group = refused.front().group;
    c.MessageBox(FormatText(LoadString(kRefusedPortsId), kCfgTextLimit, names.c_str(), group.c_str(), group.c_str()),
                 "", tamro::MB_OK | tamro::MB_ICONWARNING);
}

// A rate that the page does not offer is shown as kShownBaudRate. That rate has to be in
// kPageBaudRates, else the result lies one past the last entry.
int IndexOfRate(int rate)
{
    const auto* end = std::end(kPageBaudRates);
    const auto* it = std::find(std::begin(kPageBaudRates), end, rate);
    if (it == end)
        it = std::find(std::begin(kPageBaudRates), end, kShownBaudRate);
    return static_cast<int>(it - std::begin(kPageBaudRates));
}

} // namespace

CSerialConnectionDlg::CSerialConnectionDlg(bool withBaudRate)
    : ConnectionPage(withBaudRate ? kSerialPageTemplate : kFixedSerialPageTemplate), m_bWithBaudRate(withBaudRate)
{
}

void CSerialConnectionDlg::OnInitDialog()
{
    auto* c = Controls();
    c->ResetContent(kPortBox);
    m_entryNames.clear();
    TvSerialPortNames* names = TvSerialPortNames::Instance();
    std::string name, product;
    for (int i = 0; i < names->GetPortListCount(); ++i)
        if (names->GetPortName(i, name) && names->GetPortProduct(i, product)) {
            // The item data is the index in the port list, which can differ from the position in
            // the box: if port 1 of 0, 1, 2 cannot be read, entry 1 carries the data 2. The name
            // is pushed in the same step to keep m_entryNames in line with the box.
            c->AddItem(kPortBox, PortEntryText(name, product), static_cast<uintptr_t>(i));
            m_entryNames.push_back(name);
        }
    TellRefusedPorts(*c, names->TakeRefusedPorts());
    if (!m_bWithBaudRate)
        return;
    c->ResetContent(kBaudBox);
    for (size_t i = 0; i < std::size(kPageBaudRates); ++i)
        c->AddItem(kBaudBox, std::to_string(kPageBaudRates[i]), i);
}

// Falls back to the given text when the position is outside the list or its name is empty, as for
// gaps that CheckPortName's resize has filled.
std::string CSerialConnectionDlg::EntryName(int entry, const std::string& text) const
{
    if (entry < 0 || entry >= static_cast<int>(m_entryNames.size()))
        return text;
    const std::string& name = m_entryNames[static_cast<size_t>(entry)];
    return name.empty() ? text : name;
}

void CSerialConnectionDlg::SelectPort(int index)
{
    auto* c = Controls();
    c->SetCurSel(kPortBox, index);
    // Also puts the entry's text into the edit field; index -1 clears the selection and leaves
    // that text alone.
    if (index >= 0)
        c->SetText(kPortBox, c->GetItemText(kPortBox, index));
}

// As a drop-down box takes a text: the first entry that begins with it
// (case ignored), else the text in the edit field.
void CSerialConnectionDlg::ShowPortText(const std::string& text)
{
    auto* c = Controls();
    for (int i = 0; i < c->GetCount(kPortBox); ++i)
        if (StartsWithNoCase(c->GetItemText(kPortBox, i), text)) {
            SelectPort(i);
            return;
        }
    c->SetText(kPortBox, text);
}

// Checks the text in the port box and takes it over. A refused name returns false before any
// member, box entry or port list entry has changed, so the caller can put m_strAcceptedText back.
// An accepted text that matches no entry is added to the box and to the shared port list.
bool CSerialConnectionDlg::CheckPortName()
{
    auto* c = Controls();
    const std::string text = c->GetText(kPortBox);
    int found = -1;
    for (int i = 0; i < c->GetCount(kPortBox); ++i)
        if (text.empty() || c->GetItemText(kPortBox, i) == text)
            found = i;
    const std::string name = found >= 0 && !text.empty() ? EntryName(found, text) : text;
    // SerialPortId is used here just for its refusal; the number 0 plays no part, as the name is
    // not empty.
    if (!name.empty() && !SerialPortId(0, name))
        return false;
    if (found < 0) {
        found = c->AddItem(kPortBox, text, static_cast<uintptr_t>(c->GetCount(kPortBox)));
        TvSerialPortNames::Instance()->AddPortNames(text);
        // Brings the list to the length at which the new name lands on the same position as its
        // box entry.
        m_entryNames.resize(static_cast<size_t>(found));
        m_entryNames.push_back(text);
        m_nPortNr = found;
    }
    m_nSelect = found;
    m_strPortName = name;
    m_strAcceptedText = text;
    return true;
}

void CSerialConnectionDlg::OnKillFocusPort()
{
    auto* c = Controls();
    if (!c)
        return;
    // Kept for the message, which must quote what was typed before the field is set back.
    const std::string text = c->GetText(kPortBox);
    if (!CheckPortName()) {
        c->MessageBox(RefusedNameText(text), "", tamro::MB_OK | tamro::MB_ICONWARNING);
        c->SetText(kPortBox, m_strAcceptedText);
        c->SetFocus(kPortBox);
        return;
    }
    SelectPort(m_nSelect);
}

void CSerialConnectionDlg::DoDataExchange(tamro::DataExchange& dx)
{
    auto& c = dx.Controls();
    if (!dx.IsSaving()) {
        if (m_bWithBaudRate)
            c.SetCurSel(kBaudBox, IndexOfRate(m_nBaudRate));
        int entry = 1;
        for (int i = 0; i < c.GetCount(kPortBox); ++i)
            if (static_cast<int>(c.GetItemData(kPortBox, i)) == m_nPortNr)
                entry = i;
        SelectPort(entry < c.GetCount(kPortBox) ? entry : -1);
        const int named = m_nPortNr >= 0 && m_nPortNr < c.GetCount(kPortBox) ? m_nPortNr : 0;
        ShowPortText(c.GetItemText(kPortBox, named));
        // The text to return to if the user types a refused name before any other has been
        // accepted.
        m_strAcceptedText = c.GetText(kPortBox);
        dx.Check(kEchoCheck, m_bOutputCopiedToInput);
        return;
    }
    dx.PrepareCtrl(kPortBox);
    const std::string text = c.GetText(kPortBox);
    if (!CheckPortName()) {
        c.SetText(kPortBox, m_strAcceptedText);
        dx.Fail(RefusedNameText(text));
        return;
    }
    // Typing does not by itself select an entry, so the checked one is selected first; GetCurSel
    // below then finds it.
    SelectPort(m_nSelect);
    const int port = c.GetCurSel(kPortBox);
    if (port >= 0) {
        m_nPortNr = static_cast<int>(c.GetItemData(kPortBox, port));
        m_strPortName = EntryName(port, c.GetItemText(kPortBox, port));
    }
    if (m_bWithBaudRate) {
        const int rate = c.GetCurSel(kBaudBox);
        // Without a selection the index is negative and the old rate stays.
        if (rate >= 0 && rate < static_cast<int>(std::size(kPageBaudRates)))
            m_nBaudRate = kPageBaudRates[rate];
    }
    dx.Check(kEchoCheck, m_bOutputCopiedToInput);
}

} // namespace kordev
