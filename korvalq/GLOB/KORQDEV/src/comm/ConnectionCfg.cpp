#include "KorQDev/comm/ConnectionCfg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/comm/KorQDevConnection.h"
#include "KorQDev/config/ConnectionPage.h"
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

CConnectionCfg::CConnectionCfg() = default;

CConnectionCfg::~CConnectionCfg() = default;

std::string CConnectionCfg::GetKindName()
{
    return kordev::ConnectionClassName(GetKind());
}

kordev::ConnectionPage* CConnectionCfg::CreateCfgDialog(tamro::PageControls&)
{
    return m_pCfgDlg.get();
}

void CConnectionCfg::DeleteCfgDialog()
{
    m_pCfgDlg.reset();
}

kordev::ConnectionPage* CConnectionCfg::KeepCfgDialog(std::unique_ptr<kordev::ConnectionPage> page,
                                                     tamro::PageControls& frame)
{
    if (!page->Create(frame))
        return nullptr;
    m_pCfgDlg = std::move(page);
    return m_pCfgDlg.get();
}

kordev::ConnectionPage* CNoConnectionCfg::CreateCfgDialog(tamro::PageControls& frame)
{
    if (auto* page = GetCfgDialog())
        return page;
    return KeepCfgDialog(std::make_unique<kordev::CNoConnectionDlg>(), frame);
}

int CNoConnectionCfg::Export(const std::string& path)
{
    return tamro::ExportValue(path.c_str(), "KorPCConnection", "Connection", kordev::ConnectionClassName(GetKind()));
}

namespace {
constexpr unsigned kNoConnectionKindId = 18951, kPrintTitleId = 18980, kPrintKindId = 18985, kNoneId = 19006;
constexpr size_t kLineLimit = 512;
} // namespace

std::string CNoConnectionCfg::GetKindName()
{
    return kordev::LoadString(kNoConnectionKindId);
}

CNoConnectionCfg::CNoConnectionCfg() = default;

CNoConnectionCfg::~CNoConnectionCfg() = default;

void CNoConnectionCfg::Destroyer::operator()(CKorQDevConnection* connection) const { connection->Destroy(); }

CKorQDevConnection* CNoConnectionCfg::GetConnection(bool)
{
    if (!m_pConnection)
        m_pConnection.reset(new CKorQDevConnection);
    return m_pConnection.get();
}

void CNoConnectionCfg::RemoveConnection() { m_pConnection.reset(); }

std::string CNoConnectionCfg::GetDescription()
{
    return kordev::FormatText("%s / %d", kLineLimit, kordev::LoadString(kNoConnectionKindId).c_str(), GetAddress());
}

void CNoConnectionCfg::GetPrintLines(LinePrinter* printer)
{
    kordev::PrintLine(printer, kordev::LoadString(kPrintTitleId));
    kordev::PrintLine(printer, kordev::FormatText(kordev::LoadString(kPrintKindId), kLineLimit,
                                                  kordev::LoadString(kNoneId).c_str()));
}

uint32_t CNoConnectionCfg::TransferData(void*, const GUID&, bool, bool) { return kordev::kNotSupported; }
