#pragma once
// The modem port. For now only its configuration normaliser; the port class
// itself (lines on AT-command modems, dialling, answering) comes with the
// modem port and takes this declaration over.
#include <string>

class CTAPIPort {
public:
    // Replaces a modem port configuration by "LineName=" and the value of
    // its key "LineName" (any case) without one pair of enclosing double or
    // single quotes; commas and backslashes in the name stay escaped, so the
    // result reads back as the same name.
    static void NormalizeCfg(std::string& cfg);
};
