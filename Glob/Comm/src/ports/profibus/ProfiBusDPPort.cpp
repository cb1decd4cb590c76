/*
 * Runs a DP board as a communication port: Init reads the configuration, InitDP binds the shared
 * library, sets up the board and registers it, and the open and close jobs then only switch the
 * port's state. Calls to the board go mostly through one record, m_Rec, which carries both the
 * request and the answer, so m_RecCS must be held from filling it until the answer has been used.
 * The library and the list of boards in use are shared by all ports under m_StaticCS. Send and Rcv
 * need the port open, while GetSlvStates needs it only initialized and GetSlaveAddresses works
 * even before that.
 */
#include "Comm/ProfiBusDPPort.h"

#include "Comm/CommResults.h"
#include "Util/ErrText.h"
#include "Util/Log.h"
#include "Util/StackCS.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace comm;

// Taken after m_RecCS when both are needed, as in InitDP and ResetBoard. It is not recursive, so a
// method holding it must not call another one that locks it.
std::mutex CProfiBusDPPort::m_StaticCS;
std::unique_ptr<CProfiBusDPDLL> CProfiBusDPPort::m_DLL;
std::vector<CProfiBusDPPort::BoardInfoTp> CProfiBusDPPort::m_BoardInfos;

namespace {

constexpr uint8_t kSpecialOutBit = 0x80;
constexpr uint8_t kSpecialInBit = 0x40;
constexpr uint8_t kGeneralOutBit = 0x20;
constexpr uint8_t kGeneralMask = 0x30;
constexpr uint8_t kWordBit = 0x40;
constexpr uint8_t kLowestHighSlave = 8;
constexpr uint32_t kIdleDelayMin = 500;
constexpr uint32_t kIdleDelayMax = 10000;
constexpr uint8_t kBaudIndices = 11;
// The position is the baud index reported by the board, so the order must stay as it is, with
// 500000 ahead of 375000.
constexpr uint32_t kBaudRates[kBaudIndices] = {9600,   19200,  93750,   187500,  500000,  375000,
                                               750000, 1500000, 3000000, 6000000, 12000000};

// Output bytes of a slave from its configuration (identifier) bytes.
uint8_t OutLenFromConfig(const uint8_t* config, size_t length)
{
    uint8_t sum = 0;
    auto units = [](uint8_t count, bool words) { return static_cast<uint8_t>(words ? count * 2 : count); };
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = config[i];
        // A general identifier holds everything in one byte: the low four bits plus one give the
        // count, and the word bit doubles it. 0x61 adds 2 words, so 4 bytes; 0x10 has no output
        // bit and adds nothing.
        if (b & kGeneralMask) {
            if (b & kGeneralOutBit)
                sum = static_cast<uint8_t>(sum + units(static_cast<uint8_t>((b & 0x0F) + 1), (b & kWordBit) != 0));
            continue;
        }
        // A special identifier is followed by its output length byte, its input length byte and
        // then as many further bytes as its low four bits say. For C1 43 00 99 the 0x43 adds 4
        // words, so 8 bytes; the input length and one further byte are skipped, and the loop's own
        // step moves on to the next identifier.
        if ((b & kSpecialOutBit) && i + 1 < length) {
            uint8_t l = config[++i];
            sum = static_cast<uint8_t>(sum + units(static_cast<uint8_t>((l & 0x3F) + 1), (l & kWordBit) != 0));
        }
        if (b & kSpecialInBit)
            ++i;
        i += b & 0x0F;
    }
    return sum;
}

} // namespace

CProfiBusDPPort::CProfiBusDPPort() = default;

CProfiBusDPPort::~CProfiBusDPPort()
{
    // The monitor thread calls GetSlvStates on this object, so it must have ended before anything
    // else is taken down.
    StopSlvMonitorCycle();
    Destroy();
    Do_Close();
    // m_Board is nonzero only after InitDP has fully succeeded, so a port that failed to
    // initialize does not remove another port's entry for the same board.
    if (m_Board != 0) {
        DPResetBoardRef(m_Rec.ref[0]);
        CStackCS lock(m_RecCS);
        ResetBoard();
    }
}

uint32_t CProfiBusDPPort::RegisterClass() { return RegisterPortClass("CPROFIBUSDPPORT", &CProfiBusDPPort::Create); }

void CProfiBusDPPort::ReleaseAPI()
{
    std::lock_guard lock(m_StaticCS);
    if (m_DLL) {
        // Boards still registered are reset while the library is bound, so this must come before
        // m_DLL is released. Ports keep their m_Lib pointer, so none may call through it
        // afterwards.
        for (const BoardInfoTp& info : m_BoardInfos) {
            dpn_interface rec{};
            rec.ref[0] = info.ref[0];
            rec.ref[1] = info.ref[1];
            m_DLL->Lib().dpn_reset(&rec);
        }
    }
    m_BoardInfos.clear();
    m_DLL.reset();
}

uint32_t CProfiBusDPPort::Init(const char* configuration)
{
    if (IsInitialized())
        return kErrPortInitialized;
    if (configuration)
        if (uint32_t rc = static_cast<uint32_t>(m_Config.Init(configuration)))
            return rc;
    int board = 1;
    std::string value;
    // A missing BoardNr means board 1. The check up to 255 keeps the later cast to uint8_t from
    // changing the number; InitDP then applies the narrower limit kMaxBoard.
    if (m_Config.Lookup("BoardNr", value) && (std::sscanf(value.c_str(), "%d", &board) != 1 || board < 0 || board > 255)) {
        LogMsgLn("CProfiBusDPPort::Init - Illegal BoardNr (0x%X).", kErrDPBoard);
        return kErrDPBoard;
    }
    CByteArrayEx readOnly;
    CByteArrayEx readWrite;
    bool hasReadOnly = m_Config.Lookup("ReadOnlyDevices", value);
    if (hasReadOnly && readOnly.FromString(value) != 0) {
        LogMsgLn("CProfiBusDPPort::Init - Illegal ReadOnlyDevices (0x%X).", kErrDPSlaveAddr);
        return kErrDPSlaveAddr;
    }
    bool hasReadWrite = m_Config.Lookup("ReadWriteDevices", value);
    if (hasReadWrite && readWrite.FromString(value) != 0) {
        LogMsgLn("CProfiBusDPPort::Init - Illegal ReadWriteDevices (0x%X).", kErrDPSlaveAddr);
        return kErrDPSlaveAddr;
    }
    // A delay that is missing or unreadable becomes 0, which InitDP replaces by its default
    // because it is below kIdleDelayMin.
    int delay = 0;
    if (m_Config.Lookup("KorQAMIdleDelay", value) && std::sscanf(value.c_str(), "%d", &delay) != 1)
        delay = 0;
    return InitDP(hasReadOnly ? &readOnly : nullptr, hasReadWrite ? &readWrite : nullptr,
                  static_cast<uint8_t>(board), static_cast<uint32_t>(delay));
}

uint32_t CProfiBusDPPort::InitDP(const CByteArrayEx* readOnly, const CByteArrayEx* readWrite, uint8_t board,
                                 uint32_t idleDelayMs)
{
    if (board < 1 || board > kMaxBoard) {
        LogMsgLn("CProfiBusDPPort::InitDP - Illegal board number %u (0x%X).", board, kErrDPBoard);
        return kErrDPBoard;
    }
    uint8_t ref[2];
    // An early check, made before the board is touched. DPSetBoardRef checks again when it
    // registers the board, since another port may have claimed it in between.
    if (DPGetBoardRef(board, ref)) {
        LogMsgLn("CProfiBusDPPort::InitDP - Board %u already in use (0x%X).", board, kErrDPBoardInUse);
        return kErrDPBoardInUse;
    }
    {
        CStackCS lock(m_RecCS);
        if (IsInitialized())
            return kErrPortInitialized;
        if (uint32_t rc = LoadDLL())
            return rc;
        if (uint32_t rc = InitBoard(readOnly, readWrite, board))
            return rc;
        ReadBusTime();
        ReadOutLengths(readWrite);
    }
    SetPropertyFlags(kPropPacketPort, 0);
    // A delay outside 500 to 10000 ms is replaced by the default, not moved to the nearest limit.
    // A negative one from Init arrives as a huge unsigned value and gets the default too.
    m_IdleDelay = idleDelayMs >= kIdleDelayMin && idleDelayMs <= kIdleDelayMax ? idleDelayMs : kDefaultIdleDelayMs;
    // The port lock comes before the record's lock.
    uint32_t rc = CPort::Init(nullptr);
    if (rc == 0)
        rc = DPSetBoardRef(board, m_Rec.ref);
    if (rc != 0) {
        CStackCS lock(m_RecCS);
        ResetBoard();
        return rc;
    }
    // Set last, as the sign for the destructor that this port has a board to unregister and reset.
    m_Board = board;
    return 0;
}

uint32_t CProfiBusDPPort::InitBoard(const CByteArrayEx* readOnly, const CByteArrayEx* readWrite, uint8_t board)
{
    m_Rec = dpn_interface{};
    m_Rec.ref[0] = board;
    m_Rec.ref[1] = DPN_BOARD_MARK;
    // For dpn_init the data bytes hold one access mode per slave address. Addresses above
    // DPN_MAX_SLAVE are skipped without an error.
    auto enter = [this](const CByteArrayEx* list, uint8_t mode) {
        if (list)
            for (unsigned char address : *list)
                if (address <= DPN_MAX_SLAVE)
                    m_Rec.data[address] = mode;
    };
    enter(readOnly, DPN_MODE_READ);
    // Entered second, so an address found in both lists ends up as read-write.
    enter(readWrite, DPN_MODE_READ_WRITE);
    uint8_t highest = DPN_MAX_SLAVE;
    // Cuts the unused addresses off the end, but never below address 8. With slaves 3 and 5 the
    // length is 9; with slave 20 it is 21.
    while (highest > kLowestHighSlave && m_Rec.data[highest] == DPN_MODE_NONE)
        --highest;
    m_Rec.length = static_cast<uint8_t>(highest + 1);
    m_HighestSlave = highest;
    if (uint16_t result = m_Lib->dpn_init(&m_Rec)) {
        uint32_t code = CProfiBusDPDLL::DPEC(result);
        LogMsgLn("CProfiBusDPPort::InitDP - dpn_init of board %u failed (0x%X).", board, code);
        return code;
    }
    return 0;
}

void CProfiBusDPPort::ReadBusTime()
{
    // Set first, so that a failed read or a baud index outside the table leaves a usable value.
    m_BusTime = kDefaultBusTimeMs;
    m_Rec.length = DPN_LEN_ALL;
    if (m_Lib->dpn_read_bus_par(&m_Rec) != DPN_OK || m_Rec.data[3] >= kBaudIndices)
        return;
    // Bytes 12 to 15 hold the time in bits, lowest byte first: 10 27 00 00 gives 10000.
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = bits << 8 | m_Rec.data[12 + i];
    // Converts bits to milliseconds: 10000 bits at 500000 baud are 20 ms. The product is formed in
    // 64 bits because it can exceed 32.
    m_BusTime = static_cast<uint32_t>(uint64_t(bits) * 1000 / kBaudRates[m_Rec.data[3]]);
}

void CProfiBusDPPort::ReadOutLengths(const CByteArrayEx* readWrite)
{
    if (!readWrite)
        return;
    // Only read-write slaves get an output length here. One slave that can't be read is logged and
    // passed over, so it does not make the whole initialization fail.
    for (unsigned char address : *readWrite) {
        if (address > DPN_MAX_SLAVE)
            continue;
        m_Rec.slv_add = address;
        // The library returns its own length in this field, so it has to be set again for each
        // slave.
        m_Rec.length = DPN_LEN_ALL;
        m_Rec.slv_state = DPN_SLV_CONFIG;
        if (m_Lib->dpn_read_slv_par(&m_Rec) != DPN_OK) {
            LogMsgLn("CProfiBusDPPort::InitPB - Failed to compute SlvOutLen.");
            continue;
        }
        m_OutLen[address] = OutLenFromConfig(m_Rec.data, std::min<size_t>(m_Rec.length, sizeof m_Rec.data));
    }
}

void CProfiBusDPPort::ResetBoard()
{
    // Only while the library is bound: ReleaseAPI may have freed it.
    std::lock_guard lock(m_StaticCS);
    if (!m_DLL)
        return;
    // A separate record with only the board reference is used, which leaves the contents of m_Rec
    // as they are.
    dpn_interface rec{};
    rec.ref[0] = m_Rec.ref[0];
    rec.ref[1] = m_Rec.ref[1];
    m_DLL->Lib().dpn_reset(&rec);
}

uint32_t CProfiBusDPPort::LoadDLL()
{
    std::lock_guard lock(m_StaticCS);
    // The first port loads the library and later ones share it. A failed load is not remembered,
    // so the next call tries again.
    if (!m_DLL)
        m_DLL = CProfiBusDPDLL::Load();
    if (!m_DLL)
        return kErrDPLoad;
    m_Lib = &m_DLL->Lib();
    return 0;
}

uint32_t CProfiBusDPPort::DPSetBoardRef(uint8_t board, const uint8_t ref[2])
{
    std::lock_guard lock(m_StaticCS);
    // Looking for the board and adding it happen under one lock, so two ports can't both register
    // the same board.
    for (const BoardInfoTp& info : m_BoardInfos)
        if (info.board == board)
            return kErrDPBoardInUse;
    BoardInfoTp info;
    char name[32];
    std::snprintf(name, sizeof name, "_Board_Nr_%i", board);
    info.name = name;
    info.board = board;
    info.ref[0] = ref[0];
    info.ref[1] = ref[1];
    m_BoardInfos.push_back(info);
    return 0;
}

// Leaves ref untouched when the board is not registered.
bool CProfiBusDPPort::DPGetBoardRef(uint8_t board, uint8_t ref[2])
{
    std::lock_guard lock(m_StaticCS);
    for (const BoardInfoTp& info : m_BoardInfos) {
        if (info.board == board) {
            ref[0] = info.ref[0];
            ref[1] = info.ref[1];
            return true;
        }
    }
    return false;
}

void CProfiBusDPPort::DPResetBoardRef(uint8_t board)
{
    std::lock_guard lock(m_StaticCS);
    std::erase_if(m_BoardInfos, [board](const BoardInfoTp& info) { return info.board == board; });
}

uint8_t CProfiBusDPPort::SlvOutLen(uint8_t slave) const { return slave > DPN_MAX_SLAVE ? 0 : m_OutLen[slave]; }

bool CProfiBusDPPort::SlvOnlineAt(uint8_t slave)
{
    CStackCS lock(m_RecCS);
    if (!m_Lib)
        return false;
    m_Rec.slv_add = slave;
    m_Rec.length = DPN_LEN_ALL;
    // On the way in slv_state selects what is read, and on the way back it holds the slave's
    // state, so it must be set before the call and tested only after it succeeded.
    m_Rec.slv_state = DPN_SLV_STATE;
    return m_Lib->dpn_read_slv_par(&m_Rec) == DPN_OK && m_Rec.slv_status == DPN_STATUS_DATA &&
           SlvOnline(m_Rec.slv_state);
}

uint32_t CProfiBusDPPort::Send(const void* data, uint32_t length, uint32_t& written, COverlapped*, int slave)
{
    written = 0;
    // Sending nothing succeeds at once, even with a closed port or an invalid slave.
    if (length == 0)
        return 0;
    if (!data) {
        LogMsgLn("CProfiBusDPPort::Send - NULL Pointer in DataToSend!");
        return kErrParam;
    }
    // An output length of 0 marks a slave that can't be written to, and it is refused like a bad
    // address.
    if (slave < 0 || slave > DPN_MAX_SLAVE || m_OutLen[slave] == 0)
        return kErrDPSlaveAddr;
    uint8_t outLen = m_OutLen[slave];
    if (length > outLen)
        return kErrDPTooLong;
    // Held across the online check and the output, so no other call can change m_Rec in between.
    // SlvOnlineAt takes the same lock again, so it has to allow that.
    CStackCS lock(m_RecCS);
    if (GetState() != PortState::Open)
        return kErrPortNotOpen;
    if (!SlvOnlineAt(static_cast<uint8_t>(slave)))
        return kErrDPSlaveOffline;
    // Filled in only now, because SlvOnlineAt has just used the same record for its own request.
    m_Rec.slv_add = static_cast<uint8_t>(slave);
    // The slave is sent its full output length, so a shorter message is padded with zeros: 3 bytes
    // for a slave with 8 outputs are followed by 5 zeros, while written still reports 3.
    std::memset(m_Rec.data, 0, outLen);
    std::memcpy(m_Rec.data, data, length);
    m_Rec.length = outLen;
    if (uint16_t result = m_Lib->dpn_out_slv(&m_Rec)) {
        uint32_t code = CProfiBusDPDLL::DPEC(result);
        LogMsgLn("CProfiBusDPPort::Send - Failed to send bytes. ErrCode: >>%s<<.", GetErrText(code).c_str());
        return code;
    }
    written = length;
    return SendPostProc(data, written, 0);
}

uint32_t CProfiBusDPPort::Rcv(void* buffer, uint32_t size, uint32_t& received, int slave)
{
    received = 0;
    if (slave < 0 || slave > DPN_MAX_SLAVE)
        return kErrDPSlaveAddr;
    if (!buffer) {
        LogMsgLn("CProfiBusDPPort::Rcv - NULL Pointer in DataToRcv!");
        return kErrParam;
    }
    if (size == 0) {
        LogMsgLn("CProfiBusDPPort::Rcv - NULL value in MaxNrOfBytesToRcv!");
        return 0;
    }
    CStackCS lock(m_RecCS);
    if (GetState() != PortState::Open)
        return kErrPortNotOpen;
    m_Rec.slv_add = static_cast<uint8_t>(slave);
    m_Rec.length = DPN_LEN_ALL;
    if (uint16_t result = m_Lib->dpn_in_slv(&m_Rec)) {
        if (result == DPN_ERR_SLAVE)
            return kErrDPSlaveAddr;
        // No new input data: the usual answer while a reply is awaited.
        if (result == DPN_ERR_NO_DATA)
            return CProfiBusDPDLL::DPEC(result);
        uint32_t code = CProfiBusDPDLL::DPEC(result);
        LogMsgLn("CProfiBusDPPort::Rcv - Failed to receive bytes. ErrCode: >>%s<<.", GetErrText(code).c_str());
        return code;
    }
    // Input counts only if the slave is exchanging data and its state is online; otherwise the
    // bytes in the record are dropped.
    bool online = (m_Rec.slv_status == DPN_STATUS_DATA || m_Rec.slv_status == DPN_STATUS_DATA_IN) &&
                  SlvOnline(m_Rec.slv_state);
    if (!online)
        return kErrDPSlaveOffline;
    uint32_t delivered = std::min<uint32_t>(m_Rec.length, sizeof m_Rec.data);
    // Input that does not fit is not cut: nothing is copied, received stays 0 and the call returns
    // 1.
    if (delivered > size) {
        LogMsgLn("CProfiBusDPPort::Rcv - Failed to receive bytes. Insufficient buffer space!");
        return 1;
    }
    std::memcpy(buffer, m_Rec.data, delivered);
    received = delivered;
    return RcvPostProc(buffer, size, received, 0);
}

// Reads back the output data of a slave. length holds the buffer size on entry and the number of
// bytes copied on return; it is 0 on each failure. A null buffer gives length 0 but still returns
// success.
uint32_t CProfiBusDPPort::GetOutData(uint8_t slave, unsigned char* buffer, uint16_t& length)
{
    if (GetState() != PortState::Open) {
        length = 0;
        return kErrPortNotOpen;
    }
    if (!buffer) {
        LogMsgLn("CProfiBusDPPort::GetOutData - NULL Pointer in LastDataSent!");
        length = 0;
        return 0;
    }
    CStackCS lock(m_RecCS);
    m_Rec.slv_add = slave;
    m_Rec.length = DPN_LEN_ALL;
    if (uint16_t result = m_Lib->dpn_read_slv(&m_Rec)) {
        uint32_t code = CProfiBusDPDLL::DPEC(result);
        LogMsgLn("CProfiBusDPPort::GetOutData - Failed to read bytes. ErrCode: >>%s<<.", GetErrText(code).c_str());
        length = 0;
        return code;
    }
    uint16_t delivered = std::min<uint16_t>(m_Rec.length, sizeof m_Rec.data);
    if (delivered > length) {
        LogMsgLn("CProfiBusDPPort::GetOutData - Insufficient Buffer space");
        length = 0;
        return 1;
    }
    std::memcpy(buffer, m_Rec.data, delivered);
    length = delivered;
    return 0;
}

uint32_t CProfiBusDPPort::GetSlvStates(uint8_t* states, uint16_t& length)
{
    // states must have room for DPN_NR_SLAVES bytes. Clearing them first leaves zeros behind a
    // short list and after a failure, and MonitorThread relies on length being 0 when the read
    // fails.
    std::memset(states, 0, DPN_NR_SLAVES);
    length = 0;
    if (!IsInitialized())
        return kErrPortNotInitialized;
    CStackCS lock(m_RecCS);
    m_Rec.length = DPN_NR_SLAVES;
    if (uint16_t result = m_Lib->dpn_read_sys_info(&m_Rec))
        return CProfiBusDPDLL::DPEC(result);
    // A longer list than the slave addresses is cut.
    length = std::min<uint16_t>(m_Rec.length, DPN_NR_SLAVES);
    std::memcpy(states, m_Rec.data, length);
    return 0;
}

uint32_t CProfiBusDPPort::GetSlaveAddresses(std::vector<uint8_t>& addresses, int ident, uint8_t board)
{
    addresses.clear();
    if (board < 1 || board > kMaxBoard)
        return kErrDPBoard;
    CStackCS lock(m_RecCS);
    if (uint32_t rc = LoadDLL())
        return rc;
    // An initialized port scans through its own board, and the board argument is then only checked
    // for range. Otherwise the given board is set up just for this scan and reset at the end.
    bool scan = !IsInitialized();
    if (scan) {
        m_Rec = dpn_interface{};
        m_Rec.ref[0] = board;
        m_Rec.ref[1] = DPN_BOARD_MARK;
        m_Rec.length = DPN_NR_SLAVES;
        if (uint16_t result = m_Lib->dpn_init(&m_Rec))
            return CProfiBusDPDLL::DPEC(result);
    }
    for (uint8_t address = 0; address <= DPN_MAX_SLAVE; ++address) {
        m_Rec.slv_add = address;
        m_Rec.length = DPN_LEN_ALL;
        m_Rec.slv_state = DPN_SLV_DIAG;
        // A slave that does not answer, or whose answer is too short to hold bytes 4 and 5, is
        // left out without ending the scan.
        if (m_Lib->dpn_read_slv_par(&m_Rec) != DPN_OK || m_Rec.length < 6)
            continue;
        // The ident number has its high byte first: 0x12 and 0x34 give 0x1234. An ident of -1
        // accepts every slave that answered.
        int found = m_Rec.data[4] << 8 | m_Rec.data[5];
        if (ident == -1 || found == ident)
            addresses.push_back(address);
    }
    if (scan)
        ResetBoard();
    return 0;
}

uint32_t CProfiBusDPPort::Flush(bool sendSide, bool rcvSide, int)
{
    if (GetState() != PortState::Open)
        return kErrPortNotOpen;
    // Nothing is sent to the board here; past the state check the work is left to the base class,
    // and the slave argument is ignored.
    return FlushPostProc(sendSide, rcvSide, 0);
}

uint32_t CProfiBusDPPort::MaxIdleTime() { return IsInitialized() ? m_BusTime : kDefaultBusTimeMs; }

uint32_t CProfiBusDPPort::WaitForPortEv(uint32_t ms, COverlapped* ov, bool* flag)
{
    // With a flag, any nonzero wait becomes 1 ms. Without one, only waits longer than kPollMs are
    // shortened, and only while a job is active; a wait of 0 stays 0 in both cases.
    if (flag && ms > 0)
        ms = 1;
    // Nothing signals a slave's answer: a job waiting for it polls.
    else if (ms > kPollMs && GetActJob())
        ms = kPollMs;
    return CPort::WaitForPortEv(ms, ov, flag);
}

uint32_t CProfiBusDPPort::StartOpenJob(CommResTp& record, const char* address)
{
    uint32_t rc = CPort::StartOpenJob(record, address);
    if (rc != 0)
        return rc;
    // The board has been running since InitDP, so opening only changes the state and the job ends
    // within this call. The state is set before the event, so that whoever it wakes finds the port
    // open.
    SetState(PortState::Open);
    TriggerPortEv(0);
    SetJobEndRes(0);
    return 0;
}

uint32_t CProfiBusDPPort::StartCloseJob(CommResTp& record)
{
    uint32_t rc = CPort::StartCloseJob(record);
    if (rc != 0)
        return rc;
    // Closing leaves the board initialized and registered, so the port can be opened again without
    // another Init.
    Do_Close();
    TriggerPortEv(0);
    SetJobEndRes(0);
    return 0;
}

uint32_t CProfiBusDPPort::CheckPortParam(int slave)
{
    // Tested as an int, before any cast to uint8_t could turn -1 into 255 or 256 into 0.
    if (slave >= 0 && slave <= DPN_MAX_SLAVE)
        return 0;
    LogMsgLn("CProfiBusDPPort::CreateConn - Illegal slave address %d (0x%X).", slave, kErrDPSlaveAddr);
    return kErrDPSlaveAddr;
}

void CProfiBusDPPort::Do_Close()
{
    // The destructor also comes here for a port that never got initialized; its state is then left
    // alone, but pending stops are ended in either case.
    if (IsInitialized())
        SetState(Closed);
    KorQA_EndPendingStops();
}
