#pragma once
// What the connection configurations share: their section of the device
// file, the check of names that go into a port configuration string, the
// status window lines of opening and closing a link and their print lines.
#include <cstddef>
#include <cstdint>
#include <string>

class LinePrinter;

namespace kordev {

inline constexpr const char* kPcSection = "KorPCConnection";
// Longest formatted status or print text.
inline constexpr size_t kCfgTextLimit = 512;
// The status window's lines of a link.
inline constexpr unsigned kOpenedId = 18997, kOpenFailedId = 18998, kClosedId = 18999, kCloseFailedId = 19000;
// The head of the print lines: the title, the kind, the device address.
inline constexpr unsigned kPrintTitleId = 18980, kPrintKindId = 18985, kPrintAddressId = 18990;

// True for a name holding '"', ',', '=' or a control character: inside a
// port configuration string it would add keys.
bool RefusedInPortString(const std::string& name);
// What a page tells the user of such a name.
std::string RefusedNameText(const std::string& name);

// The string `id` filled with the link's description, to the status window.
void StatusLine(unsigned id, const std::string& description);
// That line, then the error text of `code`.
void StatusFailure(unsigned id, const std::string& description, uint32_t code);

// The string `id` filled with `value`, as a print line.
void PrintValueLine(LinePrinter* printer, unsigned id, const std::string& value);
// The title line and the kind line with the string `kindId`.
void PrintHead(LinePrinter* printer, unsigned kindId);

} // namespace kordev
