// The PROFIBUS DP-V1 port and its binding of the DP-V1 library.
#include "Comm/ProfiBusDPV1Port.h"

#include "Comm/CommLib.h"
#include "Comm/CommResults.h"
#include "Util/ErrText.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Module.h"
#include "platform/sys/Settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

using namespace comm;

namespace {

struct BoardInfoTp {
    std::string name;
    uint32_t handle = 0;
    int useCount = 0;
    uint32_t activatedAt = 0;
};

// Class-wide state: the binding and the boards in use.
struct DPV1Statics {
    std::recursive_mutex cs;
    std::unique_ptr<CProfiBusDPC2DLL> dll;
    std::vector<BoardInfoTp> boards;
};

DPV1Statics& Statics()
{
    static DPV1Statics* s = new DPV1Statics;
    return *s;
}

std::string LibraryName()
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kDPV1SettingsKey);
    if (key)
        if (auto name = key->GetString(kDPV1LibraryValue); name && !name->empty())
            return *name;
    return kDPV1DefaultLibrary;
}

std::string BoardName(const char* accessPoint, int boardNr)
{
    if (accessPoint && *accessPoint)
        return accessPoint;
    char buf[32];
    std::snprintf(buf, sizeof buf, "_Board_Nr_%i", boardNr);
    return buf;
}

bool ValidParam(int portParam) { return portParam >= 0 && portParam <= 0xFFFF; }

// A read or write of `length` bytes at `data`, slot and index from the port
// parameter (slot x 256 + index).
dpc2::RwReqTp RwRequest(uint32_t ref, int portParam, uint32_t length, uint8_t* data)
{
    dpc2::RwReqTp request;
    dpc2::Put32(request.head, ref);
    request.head[dpc2::kRwSlotAt] = static_cast<uint8_t>(portParam >> 8);
    request.head[dpc2::kRwIndexAt] = static_cast<uint8_t>(portParam);
    request.head[dpc2::kRwLengthAt] = static_cast<uint8_t>(length);
    request.data = data;
    return request;
}

// Library results 0x1000..0x2003 and the others of the table, as codes.
uint32_t LibResultEC(uint16_t r)
{
    if (r == 0)
        return 0;
    if (r >= 0x1000 && r <= 0x1010)
        return 0x20040 + (r - 0x1000);
    if (r == 0x11)
        return 0x20051;
    if (r == 0x1012 || r == 0x1013)
        return 0x20052 + (r - 0x1012);
    if (r >= 0x2000 && r <= 0x2003)
        return 0x20054 + (r - 0x2000);
    static constexpr struct {
        uint16_t result;
        uint32_t code;
    } kTable[] = {{6, 0x20058},   {14, 0x20059},  {16, 0x2005A},  {22, 0x2005B},  {28, 0x2005C},
                  {4, 0x2005D},   {9, 0x2005E},   {30, 0x2005F},  {298, 0x20060}, {302, 0x20061},
                  {306, 0x20062}, {202, 0x20063}, {203, 0x20064}, {207, 0x20065}, {208, 0x20066},
                  {231, 0x20067}, {233, 0x20068}, {234, 0x20069}, {242, 0x2006A}, {243, 0x2006B},
                  {244, 0x2006C}};
    for (const auto& row : kTable)
        if (row.result == r)
            return row.code;
    LogMsgLn("CProfiBusDPC2DLL::DPC2EC - Illegal DPC2Result: %u.", static_cast<unsigned>(r));
    return 0x28000u | r;
}

// A DP-V1 error answer of the slave (Error_Code_1: class high, code low).
uint32_t SlaveErrorEC(const dpc2::ErrorTp& e)
{
    if (e.Error_Decode != 0x80) {
        LogMsgLn("CProfiBusDPC2DLL::DPC2EC - Unsupported Event.Error_Decode => %i.", e.Error_Decode);
        return kErrDPV1UnknownEvent;
    }
    int cls = e.Error_Code_1 >> 4;
    int code = e.Error_Code_1 & 0x0F;
    if (cls == 10) {
        static constexpr int kCodes[] = {0, 1, 2, 8, 9};
        for (int i = 0; i < 5; ++i)
            if (kCodes[i] == code)
                return 0x20082 + static_cast<uint32_t>(i);
    }
    if (cls == 11 && code <= 9)
        return 0x2008C + static_cast<uint32_t>(code);
    if (cls == 12 && code <= 3)
        return 0x200A0 + static_cast<uint32_t>(code);
    LogMsgLn("CProfiBusDPC2DLL::DPC2EC - Unsupported Event.Error_Code_1: Code => %i, Class => %i.", code, cls);
    return kErrDPV1UnknownEvent;
}

// Library results that mean the line is gone: 0x1001, 6, 14, 16.
bool LineError(uint32_t code)
{
    uint32_t low = code & 0xFFFF;
    return low == 0x41 || (low >= 0x58 && low <= 0x5A);
}

} // namespace

// Binding.

CProfiBusDPC2DLL::CProfiBusDPC2DLL(std::unique_ptr<sys::LoadedModule> module, DPC2Lib* lib)
    : m_Module(std::move(module)), m_Lib(lib)
{
}

CProfiBusDPC2DLL::~CProfiBusDPC2DLL() = default;

std::unique_ptr<CProfiBusDPC2DLL> CProfiBusDPC2DLL::Load(const std::string& name)
{
    std::string dir = sys::ModuleDirOf(reinterpret_cast<const void*>(&ReleaseCommAPI));
    auto module = sys::LoadedModule::Load(name, dir);
    if (!module) {
        LogMsgLn("CProfiBusDPC2DLL::Init - Failed to load DLL %s.", name.c_str());
        return nullptr;
    }
    auto get = reinterpret_cast<GetDPC2LibFct>(module->Symbol(kDPC2LibEntry));
    DPC2Lib* lib = get ? get() : nullptr;
    if (!lib) {
        LogMsgLn("CProfiBusDPC2DLL::Init - Failed to retrieve fct pointers from DLL %s.", name.c_str());
        return nullptr;
    }
    return std::unique_ptr<CProfiBusDPC2DLL>(new CProfiBusDPC2DLL(std::move(module), lib));
}

uint32_t CProfiBusDPC2DLL::DPC2EC(const dpc2::ErrorTp& error)
{
    if (error.Kind == dpc2::kKindSlave)
        return SlaveErrorEC(error);
    if (error.Kind >= dpc2::kKindLibFirst && error.Kind <= dpc2::kKindLibLast)
        return LibResultEC(error.Result);
    LogMsgLn("CProfiBusDPC2DLL::DPC2EC - Unsupported Error Class: %u.", static_cast<unsigned>(error.Kind));
    return kErrDPV1ErrorKind;
}

uint32_t DPC2ReadLength(const dpc2::RwReqTp& request, uint32_t asked, uint32_t room)
{
    uint32_t delivered = request.head[dpc2::kRwLengthAt];
    return std::min({delivered, asked, room});
}

// Boards and binding.

uint32_t CProfiBusDPV1Port::LoadDPC2DLL()
{
    DPV1Statics& s = Statics();
    std::lock_guard lock(s.cs);
    if (s.dll)
        return 0;
    s.dll = CProfiBusDPC2DLL::Load(LibraryName());
    return s.dll ? 0 : kErrDPV1Load;
}

uint32_t CProfiBusDPV1Port::PBBoardAddPort(int boardNr, const char* accessPoint, uint32_t& handle)
{
    DPV1Statics& s = Statics();
    std::lock_guard lock(s.cs);
    std::string name = BoardName(accessPoint, boardNr);
    auto it = std::find_if(s.boards.begin(), s.boards.end(), [&](const BoardInfoTp& b) { return b.name == name; });
    if (it == s.boards.end()) {
        BoardInfoTp board;
        board.name = name;
        uint8_t error[dpc2::kErrorSize] = {};
        if (accessPoint && *accessPoint) {
            std::vector<char> copy(name.begin(), name.end());
            copy.push_back('\0');
            if (s.dll->Lib().dpc2_activate_name(copy.data(), 0, board.handle, error) != 0)
                return kErrDPV1ActivateName;
        } else if (s.dll->Lib().dpc2_activate(static_cast<uint16_t>(boardNr), 0, board.handle, error) != 0) {
            return kErrDPBoard;
        }
        board.activatedAt = sys::TickCount();
        it = s.boards.insert(s.boards.end(), board);
    }
    ++it->useCount;
    handle = it->handle;
    return 0;
}

void CProfiBusDPV1Port::PBBoardReleasePort(uint32_t handle)
{
    DPV1Statics& s = Statics();
    std::lock_guard lock(s.cs);
    for (BoardInfoTp& b : s.boards)
        if (b.handle == handle && b.useCount > 0) {
            --b.useCount;
            return;
        }
}

uint32_t CProfiBusDPV1Port::TActivated(uint32_t handle)
{
    DPV1Statics& s = Statics();
    std::lock_guard lock(s.cs);
    for (const BoardInfoTp& b : s.boards)
        if (b.handle == handle)
            return b.activatedAt;
    return 0;
}

int CProfiBusDPV1Port::BoardUseCount(const std::string& name)
{
    DPV1Statics& s = Statics();
    std::lock_guard lock(s.cs);
    for (const BoardInfoTp& b : s.boards)
        if (b.name == name)
            return b.useCount;
    return -1;
}

void CProfiBusDPV1Port::ReleaseAPI()
{
    DPV1Statics& s = Statics();
    std::lock_guard lock(s.cs);
    if (s.dll)
        for (const BoardInfoTp& b : s.boards) {
            uint8_t error[dpc2::kErrorSize] = {};
            s.dll->Lib().dpc2_reset(b.handle, error);
        }
    s.boards.clear();
    s.dll.reset();
}

// Port.

CProfiBusDPV1Port::CProfiBusDPV1Port() = default;

CProfiBusDPV1Port::~CProfiBusDPV1Port()
{
    Destroy();
    CStackCS lock(m_CS);
    Do_Abort();
}

uint32_t CProfiBusDPV1Port::Init(const char* configuration)
{
    if (configuration && m_Config.GetCount() == 0) {
        uint32_t rc = static_cast<uint32_t>(m_Config.Init(configuration));
        if (rc != 0)
            return rc;
    }
    std::string accessPoint;
    if (m_Config.Lookup("AccessPoint", accessPoint) && !accessPoint.empty())
        return InitDPV1(accessPoint.c_str(), -1);
    int boardNr = 1;
    std::string text;
    if (m_Config.Lookup("BoardNr", text) && std::sscanf(text.c_str(), "%d", &boardNr) != 1)
        return kErrDPBoard;
    return InitDPV1(nullptr, boardNr);
}

uint32_t CProfiBusDPV1Port::InitDPV1(const char* accessPoint, int boardNr)
{
    bool named = accessPoint && *accessPoint;
    if (!named && (boardNr < 1 || boardNr > 4))
        return kErrDPBoard;
    CStackCS lock(m_CS);
    if (IsInitialized())
        return kErrPortInitialized;
    uint32_t rc = LoadDPC2DLL();
    if (rc == 0)
        rc = PBBoardAddPort(boardNr, named ? accessPoint : nullptr, m_BoardHndl);
    if (rc != 0)
        return rc;
    rc = CPort::Init(nullptr);
    if (rc != 0)
        PBBoardReleasePort(m_BoardHndl);
    return rc;
}

uint32_t CProfiBusDPV1Port::DPC2EC(const uint8_t* errorRecord)
{
    uint32_t code = CProfiBusDPC2DLL::DPC2EC(dpc2::ReadError(errorRecord));
    uint32_t broken = 0;
    if (LineError(code) && GetState() == PortState::Open && !LineBroken(broken))
        SetLineBrokenCode(kErrLineBroken);
    return code;
}

uint32_t CProfiBusDPV1Port::OpenInterrupted()
{
    uint32_t flags = GetEventFlags();
    if (flags & kEvTerminate)
        return kErrPortDestroyed;
    return (flags & kEvCancelOpen) ? kErrCancelled : 0;
}

uint32_t CProfiBusDPV1Port::AwaitBoardSettled()
{
    uint32_t activated = TActivated(m_BoardHndl);
    uint32_t since = sys::TickCount() - activated;
    uint32_t rest = activated != 0 && since < kActivationSettleMs ? kActivationSettleMs - since : 0;
    for (;;) {
        if (uint32_t code = OpenInterrupted())
            return code;
        if (rest == 0)
            return 0;
        uint32_t step = std::min(rest, kSettleStepMs);
        sys::SleepMs(step);
        rest -= step;
    }
}

uint32_t CProfiBusDPV1Port::Initiate(int slave)
{
    // Without the port lock: the pending open job keeps other opens and
    // closes out, and the port stays closed until the connection stands.
    if (uint32_t code = AwaitBoardSettled())
        return code;
    uint8_t request[dpc2::kInitiateSize] = {};
    request[0] = static_cast<uint8_t>(slave);
    request[1] = 1;
    request[8] = 14;
    request[10] = 14;
    if (Statics().dll->Lib().dpc2_initiate(m_BoardHndl, dpc2::kSap, request) != 0)
        return DPC2EC(request + dpc2::kInitiateErrorAt);
    CStackCS lock(m_CS);
    {
        CStackCS io(m_IoCS);
        m_ConnRef = dpc2::Get32(request + dpc2::kInitiateRefAt);
    }
    // A cancel or the port's end came while the library worked.
    if (uint32_t code = OpenInterrupted()) {
        Do_Abort();
        return code;
    }
    SetState(PortState::Open);
    TriggerPortEv(0);
    return 0;
}

uint32_t CProfiBusDPV1Port::StartOpenJob(CommResTp& record, const char* address)
{
    int slave = -1;
    uint32_t code = 0;
    {
        CStackCS lock(m_CS);
        uint32_t rc = CPort::StartOpenJob(record, address);
        if (rc != 0)
            return rc;
        std::string text = address ? address : "";
        char extra = 0;
        if (text.empty())
            code = kErrParam;
        else if (std::sscanf(text.c_str(), "%d%c", &slave, &extra) != 1 || slave < 0 || slave > 125)
            code = kErrDPSlaveAddr;
    }
    if (code == 0)
        code = Initiate(slave);
    return EndJobAtStart(record, code);
}

uint32_t CProfiBusDPV1Port::StartCloseJob(CommResTp& record)
{
    // The thread's closing step reads the job type under the port lock,
    // which is held until it is set.
    CStackCS lock(m_CS);
    uint32_t rc = 0;
    if (StartCloseByThread(record, rc))
        m_PortJobType = JT_PortClose;
    return rc;
}

void CProfiBusDPV1Port::Do_Closing()
{
    CStackCS lock(m_CS);
    Do_Abort();
    uint32_t code = 0;
    switch (m_PortJobType) {
    case JT_PortOpen: code = kErrCancelled; break;
    case JT_PortClose: code = 0; break;
    default:
        LogMsgLn("CProfiBusDPV1Port::Do_Closing - invalid job type.");
        code = kErrInternal;
        break;
    }
    m_PortJobType = JobTypeTp{};
    SetState(Closed);
    SetJobEndRes(code);
}

uint32_t CProfiBusDPV1Port::Do_Abort()
{
    // Under the port lock.
    CStackCS io(m_IoCS);
    DPV1Statics& s = Statics();
    if (m_ConnRef == 0 || !s.dll)
        return 0;
    uint8_t request[dpc2::kAbortSize] = {};
    dpc2::Put32(request, m_ConnRef);
    request[4] = 0xFF;
    request[6] = 2;
    uint32_t code = 0;
    uint32_t broken = 0;
    if (s.dll->Lib().dpc2_abort(dpc2::kSap, request) != 0 && !LineBroken(broken)) {
        code = DPC2EC(request + dpc2::kAbortErrorAt);
        LogMsgLn("CProfiBusDPV1Port::Close failed - ErrCode: \"%.255s\"", GetErrText(code).c_str());
    }
    if (code == 0)
        PBBoardReleasePort(m_BoardHndl);
    m_ConnRef = 0;
    return code;
}

uint32_t CProfiBusDPV1Port::Send(const void* data, uint32_t length, uint32_t& written, COverlapped*, int portParam)
{
    written = 0;
    if (length == 0)
        return 0;
    if (!data) {
        LogMsgLn("CProfiBusDPV1Port::Send - NULL Pointer in DataToSend!");
        return 0;
    }
    if (length > dpc2::kMaxData)
        return kErrDPTooLong;
    if (!ValidParam(portParam)) {
        LogMsgLn("CProfiBusDPV1Port::Send - illegal Parameters");
        return kErrParam;
    }
    CStackCS lock(m_IoCS);
    uint32_t rc = 0;
    if (!StartIo(length, written, rc))
        return rc;
    uint8_t buf[dpc2::kMaxData];
    std::memcpy(buf, data, length);
    dpc2::RwReqTp request = RwRequest(m_ConnRef, portParam, length, buf);
    if (Statics().dll->Lib().dpc2_write(dpc2::kSap, request) != 0)
        return DPC2EC(request.head + dpc2::kRwErrorAt);
    written = length;
    return SendPostProc(data, written, 0);
}

uint32_t CProfiBusDPV1Port::Rcv(void* buffer, uint32_t size, uint32_t& received, int portParam)
{
    received = 0;
    if (!buffer) {
        LogMsgLn("CProfiBusDPV1Port::Rcv - NULL Pointer in DataToRcv!");
        return 0;
    }
    if (size == 0) {
        LogMsgLn("CProfiBusDPV1Port::Rcv - NULL value in MaxNrOfBytesToRcv!");
        return 0;
    }
    if (!ValidParam(portParam)) {
        LogMsgLn("CProfiBusDPV1Port::Rcv - illegal Parameters");
        return kErrParam;
    }
    CStackCS lock(m_IoCS);
    uint32_t rc = 0;
    if (!StartIo(size, received, rc))
        return rc;
    uint8_t buf[dpc2::kMaxData] = {};
    dpc2::RwReqTp request = RwRequest(m_ConnRef, portParam, dpc2::kMaxData, buf);
    if (Statics().dll->Lib().dpc2_read(dpc2::kSap, request) != 0)
        return DPC2EC(request.head + dpc2::kRwErrorAt);
    received = DPC2ReadLength(request, dpc2::kMaxData, size);
    std::memcpy(buffer, buf, received);
    return RcvPostProc(buffer, size, received, 0);
}

uint32_t CProfiBusDPV1Port::Flush(bool sendSide, bool rcvSide, int)
{
    CStackCS lock(m_IoCS);
    if (GetState() != PortState::Open)
        return kErrPortNotOpen;
    uint32_t broken = 0;
    if (LineBroken(broken))
        return broken;
    return FlushPostProc(sendSide, rcvSide, 0);
}

uint32_t CProfiBusDPV1Port::WaitForPortEv(uint32_t ms, COverlapped* ov, bool* flag)
{
    // Nothing signals an answer of the slave: a job on the port polls.
    if (ms > kPollMs && (flag || GetActJob()))
        ms = kPollMs;
    return CPort::WaitForPortEv(ms, ov, flag);
}
