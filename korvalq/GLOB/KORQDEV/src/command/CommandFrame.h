#pragma once
// The steps every command shares: open, log on, the command's own steps on
// the connection, log off.
#include "KorQDev/comm/CommCmdInterface.h"

#include <cstdint>
#include <functional>

class CKorQDevConnection;

namespace kordev {

inline constexpr uint32_t kLogonRefused = 0x4000F;
inline constexpr uint32_t kDialogCancelled = 0x40010;
inline constexpr uint32_t kBadTimeText = 0x40002;
inline constexpr uint32_t kTempFileUnreadable = 0x10A;
inline constexpr uint32_t kProfibusStatus = 0x40000;

// Open, Logon (a failure is returned, the link left open), `steps` on the
// device's connection (none: 0x4000A), Logoff (result not used); the
// result of `steps`.
uint32_t RunFramed(CCommCmdInterface& cmd, bool flag, const std::function<uint32_t(CKorQDevConnection&)>& steps);

// Open, then Logon; the first failure, else 0.
uint32_t OpenAndLogon(CCommCmdInterface& cmd, bool flag);

// The 14-character logon request for `password`; the same with the
// password as "*" for logs.
std::string LogonRequest(const std::string& password);
std::string MaskedLogonRequest();

} // namespace kordev
