#pragma once
// The developer test menu: seventeen entries, each a label and a function
// that exercises one part of the library against the lines, boards, modems
// and hosts of a test set-up. Failures are only traced.
//
// The set-up is read from the machine key "SOFTWARE\Valdrin\Zel\Comm\TestMenu":
//   "TestHost"        host of the TCP tests and of the 16-bit Pirrel clock
//   "TestPort"        its TCP port (default 2000)
//   "SyncHost"        where the clock request is sent
//   "DialUpEntry"     dial-up entry, "DialUpHost" the host behind it
//   "GatewayNumber"   number dialled before the Gatrix script logs in
//   "GatewayPassword" the script's password (default "kemu"; never logged)
//   "DualCallLine"    modem line of the dual call (default "MicroLink 56k basic")
//   "GatewayLine"     modem line of the Gatrix test (default "ELSA ISDN TLV.34")
//   "COM1", "COM2"    device paths of the serial lines
//   "ProfiBus"        1: a DP master library is set up (its own setting)
// An entry whose line, board, modem or host is not set up traces that it is
// skipped. Every wait of an entry is bounded.
#include <cstdint>

struct MenuInfTp {
    const char* label;
    void (*function)();
};

inline constexpr const char* kTestMenuKey = "SOFTWARE\\Valdrin\\Zel\\Comm\\TestMenu";
inline constexpr const char* kDefaultGatewayPassword = "kemu";
// The longest the dual call test polls its two open jobs.
inline constexpr uint32_t kDualCallLimitMs = 120000;

void GetMenuInf_Comm(unsigned short& count, MenuInfTp*& table);
