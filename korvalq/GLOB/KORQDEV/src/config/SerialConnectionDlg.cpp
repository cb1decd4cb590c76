#include "KorQDev/config/SerialConnectionDlg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/config/SerialConnectionCfg.h"

#include "config/LinkText.h"

#include "Tamro32/dlg/DataExchange.h"
#include "Tamro32/single/TvSerialPortNames.h"

#include <algorithm>
#include <cctype>

namespace kordev {

namespace {

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (prefix.size() > text.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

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
    TvSerialPortNames* names = TvSerialPortNames::Instance();
    std::string name;
    for (int i = 0; i < names->GetPortListCount(); ++i)
        if (names->GetPortName(i, name))
            c->AddItem(kPortBox, name, static_cast<uintptr_t>(i));
    if (!m_bWithBaudRate)
        return;
    c->ResetContent(kBaudBox);
    for (size_t i = 0; i < std::size(kPageBaudRates); ++i)
        c->AddItem(kBaudBox, std::to_string(kPageBaudRates[i]), i);
}

void CSerialConnectionDlg::SelectPort(int index)
{
    auto* c = Controls();
    c->SetCurSel(kPortBox, index);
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

bool CSerialConnectionDlg::CheckPortName()
{
    auto* c = Controls();
    const std::string text = c->GetText(kPortBox);
    if (!text.empty() && !SerialPortId(0, text))
        return false;
    int found = -1;
    for (int i = 0; i < c->GetCount(kPortBox); ++i)
        if (text.empty() || c->GetItemText(kPortBox, i) == text)
            found = i;
    if (found < 0) {
        found = c->AddItem(kPortBox, text, static_cast<uintptr_t>(c->GetCount(kPortBox)));
        TvSerialPortNames::Instance()->AddPortNames(text);
        m_nPortNr = found;
    }
    m_nSelect = found;
    m_strPortName = text;
    m_strAcceptedText = text;
    return true;
}

void CSerialConnectionDlg::OnKillFocusPort()
{
    auto* c = Controls();
    if (!c)
        return;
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
    SelectPort(m_nSelect);
    const int port = c.GetCurSel(kPortBox);
    if (port >= 0) {
        m_nPortNr = static_cast<int>(c.GetItemData(kPortBox, port));
        m_strPortName = c.GetItemText(kPortBox, port);
    }
    if (m_bWithBaudRate) {
        const int rate = c.GetCurSel(kBaudBox);
        if (rate >= 0 && rate < static_cast<int>(std::size(kPageBaudRates)))
            m_nBaudRate = kPageBaudRates[rate];
    }
    dx.Check(kEchoCheck, m_bOutputCopiedToInput);
}

} // namespace kordev
