#pragma once
// Help topics of the archive's dialogs, in the help file the language chose.

class CVarnisHelp {
public:
    enum EVarnisHelpID : int { eHelp0 = 0, eHelp1 = 1, eHelp2 = 2 };

    virtual ~CVarnisHelp() = default;

    // Ids 0, 1 and 2 open the contexts 0x21775, 0x21776 and 0x21777; any
    // other id does nothing.
    static void OnHelp(EVarnisHelpID id);
};
