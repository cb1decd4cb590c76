// The connection manager's shared ports: one port per name, counted by use.
#include "KorQDev/comm/ConnectionManager.h"

#include "Comm/ByteArrayEx.h"
#include "Comm/Port.h"
#include "Comm/ProfiBusDPPort.h"
#include "Comm/SysSerialPort.h"
#include "Comm/TAPIPort.h"
#include "Comm/TCPPort.h"
#include "Tamro32/cfg/MessageSeam.h"
#include "Util/ErrText.h"

#include <cstdio>

namespace {

// The board number of "Board%d"; 0 when the name gives none.
int BoardOf(const std::string& name)
{
    int board = 0;
    // Text after the number is not looked at: "Board2" and "Board2x" both give 2. The 0 for other
    // names is below the lowest board CreateNewPort accepts.
    if (std::sscanf(name.c_str(), "Board%d", &board) != 1)
        return 0;
    return board;
}

// A port of the factory's class, initialised with `configuration`.
uint32_t MakePort(const char* className, const std::string& configuration, std::unique_ptr<CPort>& port)
{
    CPort* made = nullptr;
    const uint32_t rc = CPort::CreateAndInitPort(className, configuration.c_str(), made);
    // Taken over before the caller looks at rc, so a port that was made but failed to initialise
    // is deleted too.
    port.reset(made);
    return rc;
}

// Asks the board for the slaves of two ident numbers and initialises the port with both lists
// joined: {3, 5} and {8} become {3, 5, 8}. The joined list stays in the record for GetSlaves. The
// first error skips the remaining steps.
uint32_t MakeDPPort(int board, CKorQDevConnectionmanager::PortInfoTp& record)
{
    auto port = std::make_unique<CProfiBusDPPort>();
    std::vector<uint8_t> second;
    uint32_t rc = port->GetSlaveAddresses(record.slaves, CProfiBusDPPort::kIdentDevice, static_cast<uint8_t>(board));
    if (rc == 0)
        rc = port->GetSlaveAddresses(second, CProfiBusDPPort::kIdentDeviceV2, static_cast<uint8_t>(board));
    if (rc == 0) {
        record.slaves.insert(record.slaves.end(), second.begin(), second.end());
        CByteArrayEx readWrite;
        readWrite.assign(record.slaves.begin(), record.slaves.end());
        rc = port->InitDP(nullptr, &readWrite, static_cast<uint8_t>(board), CProfiBusDPPort::kDefaultBusTimeMs);
    }
    // Stored even after an error; CreateNewPort then clears the record and the port with it.
    record.port = std::move(port);
    return rc;
}

} // namespace

// Defined here, where Comm/Port.h makes CPort complete, as deleting it through the record's
// unique_ptr requires.
CKorQDevConnectionmanager::PortInfoTp::PortInfoTp() = default;
CKorQDevConnectionmanager::PortInfoTp::~PortInfoTp() = default;
CKorQDevConnectionmanager::PortInfoTp::PortInfoTp(PortInfoTp&&) noexcept = default;
CKorQDevConnectionmanager::PortInfoTp&
CKorQDevConnectionmanager::PortInfoTp::operator=(PortInfoTp&&) noexcept = default;

// On success the record holds an initialised port, on failure it is empty. A board number out of
// range or an unknown type returns false without a message, whatever `silent` says.
bool CKorQDevConnectionmanager::CreateNewPort(const std::string& name, PortTypTp type, PortInfoTp& record,
                                              bool silent)
{
    record = PortInfoTp{};
    uint32_t rc = 0;
    switch (type) {
    case PortSerial:
        CSysSerialPort::RegisterClass();
        rc = MakePort("Serial", name, record.port);
        break;
    case PortModem:
        CTAPIPort::RegisterClass();
        rc = MakePort("TAPI", "Linename = " + name, record.port);
        break;
    case PortTcp:
        CTCPPort::RegisterClass();
        rc = MakePort("TCP", name, record.port);
        break;
    case PortProfibus: {
        const int board = BoardOf(name);
        if (board < 1 || board > CProfiBusDPPort::kMaxBoard)
            return false;
        rc = MakeDPPort(board, record);
        break;
    }
    default: return false;
    }
    if (rc == 0 && record.port)
        return true;
    record = PortInfoTp{}; // deletes what was made
    if (!silent)
        tamro::MessageBox(GetErrText(rc), tamro::MB_OK);
    return false;
}

// Each successful call adds one use and needs one ReleasePort with the same name. An existing port
// is found by its name alone; `type` and `silent` matter only when one has to be made.
CPort* CKorQDevConnectionmanager::GetPort(const std::string& name, PortTypTp type, bool silent)
{
    {
        std::lock_guard lock(m_PortLock);
        if (auto it = m_Ports.find(name); it != m_Ports.end()) {
            ++it->second->useCount;
            return it->second->port.get();
        }
    }
    // Made outside the lock: a box may wait for the user, a board for the bus.
    auto record = std::make_unique<PortInfoTp>();
    if (!CreateNewPort(name, type, *record, silent))
        return nullptr;
    CPort* port = nullptr;
    {
        std::lock_guard lock(m_PortLock);
        // The name is looked up again because another thread may have added it while the lock was
        // free. try_emplace leaves an existing entry alone, so two threads that both made a port
        // end up with one shared port and both uses counted.
        auto [it, added] = m_Ports.try_emplace(name);
        if (added)
            it->second = std::move(record);
        ++it->second->useCount;
        port = it->second->port.get();
    }
    return port; // a port another thread made meanwhile wins; ours goes here
}

void CKorQDevConnectionmanager::ReleasePort(const std::string& name)
{
    // Declared outside the locked block so that the port is destroyed after the lock is released.
    // Only the last use gets that far; unknown names are ignored.
    std::unique_ptr<PortInfoTp> gone;
    {
        std::lock_guard lock(m_PortLock);
        auto it = m_Ports.find(name);
        if (it == m_Ports.end())
            return;
        if (--it->second->useCount > 0)
            return;
        gone = std::move(it->second);
        m_Ports.erase(it);
    }
    // The port's worker ends here, outside the lock.
}

uint32_t CKorQDevConnectionmanager::GetUseCount(const std::string& name) const
{
    std::lock_guard lock(m_PortLock);
    auto it = m_Ports.find(name);
    return it == m_Ports.end() ? 0 : it->second->useCount;
}

// The list is a copy made under the lock, so it stays usable after the port is released. Only
// Profibus ports fill it.
std::vector<uint8_t> CKorQDevConnectionmanager::GetSlaves(const std::string& name) const
{
    std::lock_guard lock(m_PortLock);
    auto it = m_Ports.find(name);
    return it == m_Ports.end() ? std::vector<uint8_t>{} : it->second->slaves;
}
