/*
 * Simulates a DP master library in memory: four boards, each with its slaves and the modes given
 * at initialisation. A library call first runs the test's hook with no lock held, then does the
 * rest under mutex_: it counts itself, gives a pending injected result, and only then checks the
 * board. A board must be initialised first; that call writes a reference into the record, and
 * later calls must carry it. The data calls then check the address against the stored modes and
 * pass bytes to or from the Slave.
 */
#include "dpsim/DpMaster.h"

#include <algorithm>
#include <cstring>

namespace dpsim {

namespace {

constexpr uint8_t kRefMark = 0xD0;
constexpr uint8_t kBusParLen = 16;

} // namespace

DpMaster& DpMaster::Instance()
{
    static DpMaster master;
    return master;
}

void DpMaster::Clear()
{
    std::lock_guard lock(mutex_);
    // Destroys the slaves, so references from AddSlave and pointers from FindSlave must not be
    // used afterwards.
    boards_ = {};
    faults_.clear();
    calls_.clear();
    stateListLength_.reset();
    hooks_.clear();
}

Slave& DpMaster::AddSlave(uint8_t board, uint8_t address, uint16_t ident, std::vector<uint8_t> config)
{
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for a board outside 1 to 4; board 0 becomes a huge index and
    // is caught too.
    auto& slot = boards_.at(board - 1).slaves[address];
    slot = std::make_unique<Slave>(address, ident, std::move(config));
    return *slot;
}

Slave* DpMaster::FindSlave(uint8_t board, uint8_t address)
{
    std::lock_guard lock(mutex_);
    if (board < 1 || board > kDpBoards)
        return nullptr;
    auto& slaves = boards_[board - 1].slaves;
    auto it = slaves.find(address);
    return it == slaves.end() ? nullptr : it->second.get();
}

bool DpMaster::BoardInitialised(uint8_t board) const
{
    std::lock_guard lock(mutex_);
    return board >= 1 && board <= kDpBoards && boards_[board - 1].initialised;
}

std::optional<DpBoardInit> DpMaster::LastInit(uint8_t board) const
{
    std::lock_guard lock(mutex_);
    if (board < 1 || board > kDpBoards)
        return std::nullopt;
    return boards_[board - 1].init;
}

int DpMaster::Calls(DpCall call) const
{
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    return it == calls_.end() ? 0 : it->second;
}

void DpMaster::InjectResult(DpCall call, uint16_t result, int count)
{
    std::lock_guard lock(mutex_);
    // Replaces a fault still pending for this call; a count of 0 switches it off.
    faults_[call] = Fault{result, count};
}

void DpMaster::SetStateListLength(std::optional<uint8_t> length)
{
    std::lock_guard lock(mutex_);
    stateListLength_ = length;
}

void DpMaster::SetCallHook(DpCall call, std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    hooks_[call] = std::move(hook);
}

void DpMaster::RunHook(DpCall call)
{
    // The hook is copied under the lock and run after it is released, so it may block or call back
    // into this object without a deadlock on mutex_.
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        auto it = hooks_.find(call);
        if (it != hooks_.end())
            hook = it->second;
    }
    if (hook)
        hook();
}

uint16_t DpMaster::Enter(DpCall call)
{
    // Counted before the fault is looked up, so calls that fail by injection show in Calls() too.
    ++calls_[call];
    auto it = faults_.find(call);
    if (it == faults_.end() || it->second.count == 0)
        return DPN_OK;
    // A count of 2 gives the result twice, then stays at 0 and lets calls through. A negative
    // count is never lowered, so it lasts until replaced or cleared.
    if (it->second.count > 0)
        --it->second.count;
    return it->second.result;
}

// The board number fits the bits that the mark leaves clear: board 2 gives 0xD0 | 2 = 0xD2.
uint8_t DpMaster::Reference(uint8_t board) { return static_cast<uint8_t>(kRefMark | board); }

DpMaster::Board* DpMaster::Begin(dpn_interface* rec, DpCall call, uint16_t& err)
{
    // A null record is refused before Enter, so it is not counted and uses up no injected result.
    if (!rec) {
        err = kDpErrParam;
        return nullptr;
    }
    err = Enter(call);
    return err ? nullptr : BoardOf(rec, err);
}

// Needs board.init to be set, which holds for any board that BoardOf returns. The length bounds
// the addresses: a length of 10 covers 0 to 9. Writing needs the read-write mode, while reading
// accepts any mode but none.
bool DpMaster::Configured(const Board& board, uint8_t address, bool write)
{
    if (address > DPN_MAX_SLAVE || address >= board.init->length)
        return false;
    uint8_t mode = board.init->modes[address];
    return write ? mode == DPN_MODE_READ_WRITE : mode != DPN_MODE_NONE;
}

DpMaster::Board* DpMaster::BoardOf(const dpn_interface* rec, uint16_t& err)
{
    uint8_t nr = rec->ref[0];
    if (nr < 1 || nr > kDpBoards) {
        err = kDpErrBoard;
        return nullptr;
    }
    Board& board = boards_[nr - 1];
    // The reference depends only on the board number, so it is the flag that refuses a record kept
    // from before a reset.
    if (!board.initialised || rec->ref[1] != Reference(nr)) {
        err = kDpErrNotInit;
        return nullptr;
    }
    return &board;
}

uint16_t DpMaster::dpn_init(dpn_interface* rec)
{
    RunHook(DpCall::Init);
    std::lock_guard lock(mutex_);
    if (!rec)
        return kDpErrParam;
    if (uint16_t r = Enter(DpCall::Init))
        return r;
    uint8_t nr = rec->ref[0];
    // Here the second reference byte must still be the board mark; it is replaced by the reference
    // on success.
    if (nr < 1 || nr > kDpBoards || rec->ref[1] != DPN_BOARD_MARK)
        return kDpErrBoard;
    Board& board = boards_[nr - 1];
    if (board.initialised)
        return kDpErrInitTwice;
    if (rec->length == 0 || rec->length > DPN_NR_SLAVES)
        return kDpErrParam;
    // Starts zeroed, so modes beyond the given length stay 0.
    DpBoardInit init;
    init.length = rec->length;
    std::copy_n(rec->data, rec->length, init.modes.begin());
    board.init = init;
    board.initialised = true;
    rec->ref[1] = Reference(nr);
    return DPN_OK;
}

uint16_t DpMaster::dpn_reset(dpn_interface* rec)
{
    RunHook(DpCall::Reset);
    std::lock_guard lock(mutex_);
    uint16_t err = 0;
    Board* board = Begin(rec, DpCall::Reset, err);
    if (!board)
        return err;
    // Only the flag is cleared: init stays for LastInit, and the slaves stay for the next
    // dpn_init.
    board->initialised = false;
    return DPN_OK;
}

uint16_t DpMaster::dpn_read_bus_par(dpn_interface* rec)
{
    RunHook(DpCall::ReadBusPar);
    std::lock_guard lock(mutex_);
    uint16_t err = 0;
    Board* board = Begin(rec, DpCall::ReadBusPar, err);
    if (!board)
        return err;
    std::memset(rec->data, 0, kBusParLen);
    rec->data[3] = kDpBaudIndex;
    // Lowest byte first: 75000 is 0x000124F8, so bytes 12 to 15 become F8 24 01 00.
    for (int i = 0; i < 4; ++i)
        rec->data[12 + i] = static_cast<uint8_t>(kDpBusBitTimes >> (8 * i));
    rec->length = kBusParLen;
    return DPN_OK;
}

uint16_t DpMaster::dpn_read_slv_par(dpn_interface* rec)
{
    RunHook(DpCall::ReadSlvPar);
    std::lock_guard lock(mutex_);
    uint16_t err = 0;
    Board* board = Begin(rec, DpCall::ReadSlvPar, err);
    if (!board)
        return err;
    // slv_state carries the requested kind in and the slave's state out, so it must be read before
    // it is overwritten below.
    uint8_t kind = rec->slv_state;
    if (kind > DPN_SLV_CONFIG || rec->slv_add > DPN_MAX_SLAVE)
        return kDpErrParam;
    auto it = board->slaves.find(rec->slv_add);
    bool online = it != board->slaves.end() && it->second->Online();
    bool configured = Configured(*board, rec->slv_add, false);
    rec->slv_state = online && configured ? DPN_STATE_DATA : 0;
    rec->slv_status = online && configured ? DPN_STATUS_DATA : 0;
    rec->length = 0;
    // A state request succeeds even for a missing or offline slave, with state and status 0; the
    // other kinds need a slave that answers.
    if (kind == DPN_SLV_STATE)
        return DPN_OK;
    // Past this check the iterator is valid, since online is true only for a slave that was found.
    if (!online)
        return kDpErrNoSlave;
    std::vector<uint8_t> bytes = kind == DPN_SLV_DIAG ? it->second->Diagnosis() : it->second->Config();
    size_t n = std::min<size_t>(bytes.size(), sizeof rec->data);
    std::copy_n(bytes.begin(), n, rec->data);
    rec->length = static_cast<uint8_t>(n);
    return DPN_OK;
}

uint16_t DpMaster::dpn_out_slv(dpn_interface* rec)
{
    RunHook(DpCall::OutSlv);
    std::lock_guard lock(mutex_);
    uint16_t err = 0;
    Board* board = Begin(rec, DpCall::OutSlv, err);
    if (!board)
        return err;
    // The mode is checked before the slave is looked up, so an address without write mode gives
    // DPN_ERR_SLAVE, and a writable one with no slave behind it gives kDpErrNoSlave.
    if (!Configured(*board, rec->slv_add, true))
        return DPN_ERR_SLAVE;
    auto it = board->slaves.find(rec->slv_add);
    if (it == board->slaves.end())
        return kDpErrNoSlave;
    // A shorter record is accepted; the slave keeps its remaining output bytes.
    if (rec->length > it->second->OutputLength())
        return kDpErrParam;
    it->second->WriteOutputs(rec->data, rec->length);
    return DPN_OK;
}

uint16_t DpMaster::dpn_in_slv(dpn_interface* rec)
{
    RunHook(DpCall::InSlv);
    std::lock_guard lock(mutex_);
    uint16_t err = 0;
    Board* board = Begin(rec, DpCall::InSlv, err);
    if (!board)
        return err;
    // Cleared before the checks, so the early returns below leave no state, status or length from
    // an earlier call in the record.
    rec->slv_state = 0;
    rec->slv_status = 0;
    rec->length = 0;
    if (!Configured(*board, rec->slv_add, false))
        return DPN_ERR_SLAVE;
    // A missing or offline slave exchanges no data: state and status 0.
    auto it = board->slaves.find(rec->slv_add);
    if (it == board->slaves.end() || !it->second->Online())
        return DPN_OK;
    std::vector<uint8_t> inputs;
    // Taking the inputs marks them as read, so a second call with no change in between gives
    // DPN_ERR_NO_DATA.
    if (!it->second->TakeNewInputs(inputs))
        return DPN_ERR_NO_DATA;
    std::copy(inputs.begin(), inputs.end(), rec->data);
    rec->length = static_cast<uint8_t>(inputs.size());
    rec->slv_state = DPN_STATE_DATA;
    rec->slv_status = DPN_STATUS_DATA;
    return DPN_OK;
}

uint16_t DpMaster::dpn_read_slv(dpn_interface* rec)
{
    RunHook(DpCall::ReadSlv);
    std::lock_guard lock(mutex_);
    uint16_t err = 0;
    Board* board = Begin(rec, DpCall::ReadSlv, err);
    if (!board)
        return err;
    rec->length = 0;
    // Reads back the output image, so it asks for the same mode as writing.
    if (!Configured(*board, rec->slv_add, true))
        return DPN_ERR_SLAVE;
    auto it = board->slaves.find(rec->slv_add);
    if (it == board->slaves.end())
        return kDpErrNoSlave;
    std::vector<uint8_t> outputs = it->second->Outputs();
    std::copy(outputs.begin(), outputs.end(), rec->data);
    rec->length = static_cast<uint8_t>(outputs.size());
    return DPN_OK;
}

uint16_t DpMaster::dpn_read_sys_info(dpn_interface* rec)
{
    RunHook(DpCall::ReadSysInfo);
    std::lock_guard lock(mutex_);
    uint16_t err = 0;
    Board* board = Begin(rec, DpCall::ReadSysInfo, err);
    if (!board)
        return err;
    std::memset(rec->data, 0, sizeof rec->data);
    for (const auto& [address, slave] : board->slaves) {
        // An offline slave shows as 1. Addresses that are not configured or have no slave stay 0.
        if (Configured(*board, address, false))
            rec->data[address] = slave->Online() ? DPN_STATE_DATA : 1;
    }
    // Only the reported length can be overridden; the state bytes are filled in the same way.
    rec->length = stateListLength_.value_or(DPN_NR_SLAVES);
    return DPN_OK;
}

} // namespace dpsim

// C linkage keeps the name unmangled, and default visibility exports it even when the library is
// built with hidden symbols. The caller does not own the object.
extern "C" __attribute__((visibility("default"))) DPLib* ZelGetDPLib()
{
    return &dpsim::DpMaster::Instance();
}
