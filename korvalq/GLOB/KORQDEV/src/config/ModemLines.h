#pragma once
// What the pages with a modem line share: the lines the modem layer names,
// listed in a drop-down list with their device index as item data (a line
// whose name cannot be read is left out), and "Modem konfigurieren".
#include <map>
#include <string>

namespace tamro {
class PageControls;
}

namespace kordev {

class ModemLineList {
public:
    // Empties the list `id` and appends the lines.
    void Fill(tamro::PageControls& controls, int id);
    // The position of `name`, or -1.
    int PositionOf(const std::string& name) const;
    // The name at `position`, or null.
    const std::string* NameAt(int position) const;

private:
    std::map<std::string, int> m_Positions;
    std::map<int, std::string> m_Names;
};

// "Modem konfigurieren": the modem layer's settings dialog, then the list
// `id` filled again with the line chosen before (else the first). Without
// such a dialog (no UI) a box over `controls` says that the modems are set
// in the settings.
void ConfigureModems(tamro::PageControls& controls, ModemLineList& lines, int id);

} // namespace kordev
