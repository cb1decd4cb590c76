#include "KorQDev/comm/ConnectionCfg.h"

#include "KorQDev/KorQDev.h"
#include "common/KorPrint.h"

#include "Tamro32/ini/IniValues.h"

namespace kordev {

const char* ConnectionClassName(ConnectionKind kind)
{
    switch (kind) {
    case ConnectionKind::Serial: return "CSerialConnectionCfg";
    case ConnectionKind::FixedSerial: return "CFixedSerialConnectionCfg";
    case ConnectionKind::Modem: return "CModemConnectionCfg";
    case ConnectionKind::Profibus: return "CPBConnectionCfg";
    case ConnectionKind::Redirector: return "CReDirConnectionCfg";
    case ConnectionKind::None: break;
    }
    return "CNoConnectionCfg";
}

} // namespace kordev

int CNoConnectionCfg::Export(const std::string& path)
{
    return tamro::ExportValue(path.c_str(), "KorPCConnection", "Connection", kordev::ConnectionClassName(GetKind()));
}

namespace {
constexpr unsigned kNoConnectionKindId = 18951;
constexpr size_t kLineLimit = 512;
} // namespace

std::string CNoConnectionCfg::GetDescription()
{
    return kordev::FormatText("%s / %d", kLineLimit, kordev::LoadString(kNoConnectionKindId).c_str(), GetAddress());
}

// The device's print-out has no connection lines without a connection.
void CNoConnectionCfg::GetPrintLines(LinePrinter*) {}

uint32_t CNoConnectionCfg::TransferData(void*, const GUID&, bool, bool) { return kordev::kNotSupported; }
