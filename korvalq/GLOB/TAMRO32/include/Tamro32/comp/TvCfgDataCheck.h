#pragma once
// A failed parameter check: the parameter's name, the component's name and
// the allowed range, told to the user with string 20000.
#include "Tamro32/cfg/MessageSeam.h"

#include <string>

class TvCfgDataCheck {
public:
    TvCfgDataCheck() = default;
    TvCfgDataCheck(std::string name, std::string comp, std::string range)
        : m_strName(std::move(name)), m_strComp(std::move(comp)), m_strRange(std::move(range))
    {
    }

    // The text of string 20000 with the three texts in its places.
    std::string Text() const;
    // Shows Text() with an OK button (through the process's seam).
    void Show() const;
    void Show(tamro::MessageSeam& seam) const;

    std::string m_strName = "name";
    std::string m_strComp = "comp";
    std::string m_strRange = "range";
};
