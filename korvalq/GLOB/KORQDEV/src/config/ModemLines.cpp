/*
 * Keeps a drop-down list of modem lines and two maps in step, so that pages can turn a line name
 * into a list position and back. Fill rebuilds all three together; ConfigureModems runs it again
 * after the settings dialog and restores the selection by name, since positions may have changed.
 */
#include "config/ModemLines.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/config/ModemConnectionDlg.h"
#include "common/KorPrint.h"
#include "config/LinkText.h"

#include "Comm/TAPIApp.h"
#include "Comm/TAPIPort.h"
#include "Tamro32/cfg/PageControls.h"

namespace kordev {

void ModemLineList::Fill(tamro::PageControls& controls, int id)
{
    controls.ResetContent(id);
    m_Positions.clear();
    m_Names.clear();
    const uint32_t count = CTAPIPort::GetNumDevs();
    std::string name;
    for (uint32_t device = 0; device < count; ++device) {
        if (CTAPIPort::GetDeviceName(device, name) != 0)
            continue; // a modem without a usable name
        const int position = controls.AddItem(id, name, device);
        // Of two devices with the same name the later position wins here, while m_Names below
        // keeps an entry for both.
        m_Positions.insert_or_assign(name, position);
        m_Names[position] = name;
    }
}

int ModemLineList::PositionOf(const std::string& name) const
{
    const auto it = m_Positions.find(name);
    return it != m_Positions.end() ? it->second : -1;
}

const std::string* ModemLineList::NameAt(int position) const
{
    const auto it = m_Names.find(position);
    return it != m_Names.end() ? &it->second : nullptr;
}

void ConfigureModems(tamro::PageControls& controls, ModemLineList& lines, int id)
{
    if (!CTAPIApp::HasSettingsDialog()) {
        controls.MessageBox(FormatText(LoadString(kNoModemDialogId), kCfgTextLimit, CTAPIApp::kModemsKey), "",
                            tamro::MB_OK | tamro::MB_ICONINFORMATION);
        return;
    }
    const std::string* chosen = lines.NameAt(controls.GetCurSel(id));
    // A copy is needed: `chosen` points into the map that Fill clears.
    const std::string keep = chosen ? *chosen : std::string();
    CTAPIPort::ConfigProvider(nullptr);
    lines.Fill(controls, id);
    const int position = lines.PositionOf(keep);
    // Falls back to the first line, or to -1 (no selection) when the list is empty.
    controls.SetCurSel(id, position >= 0 ? position : (controls.GetCount(id) > 0 ? 0 : -1));
}

} // namespace kordev
