/*
 * Simulates a DP-V1 class 2 master in memory, with its state under one mutex. Activating a board
 * gives a handle; an initiate with that handle and a slave address writes a connection reference
 * into the request, and reads, writes and aborts are matched by that reference. A write fills the
 * slave's outputs, which may make it answer, and a later read fetches that answer once. Initiates,
 * reads, writes and aborts are logged before an injected error or a refusal can end them,
 * activations only once they succeed.
 */
#include "dpsim/DpV1Master.h"

#include <algorithm>
#include <array>

namespace dpsim {

namespace {
// Library results the simulator gives for its own refusals.
constexpr uint16_t kResBadBoard = 0x1002;
constexpr uint16_t kResNoSlave = 0x1003;
constexpr uint16_t kResBadRef = 0x1004;
constexpr uint16_t kResTooLong = 0x1005;
constexpr int kMaxSlaveAddr = 125;
constexpr uint16_t kSlaveIdent = 5715;
// 240 output and 240 input bytes: the longest DP-V1 data record.
constexpr std::array<uint8_t, 6> kSlaveConfig = {0xC0, 0x7F, 0x7F, 0xC0, 0x77, 0x77};

// Puts the result into the error record as well as returning it, so both tell the caller the same.
uint16_t Refuse(uint8_t* error, uint16_t result)
{
    dpc2::ErrorTp e;
    e.Kind = dpc2::kKindLibFirst;
    e.Result = result;
    dpc2::WriteError(error, e);
    return result;
}
} // namespace

DpV1Master::DpV1Master() = default;
DpV1Master::~DpV1Master() = default;

DpV1Master& DpV1Master::Instance()
{
    // Never deleted, so the instance stays valid for code that runs during static destruction at
    // exit.
    static DpV1Master* master = new DpV1Master;
    return *master;
}

void DpV1Master::Reset()
{
    std::lock_guard lock(mutex_);
    // Waiting initiates wake here but go on only once this lock is released, and then find their
    // board gone. waiting_ is not cleared because each of them lowers it itself. nextHandle_ and
    // nextRef_ also run on, so old handles and references cannot match new ones.
    hold_ = false;
    released_.notify_all();
    boards_.clear();
    slaves_.clear();
    connections_.clear();
    injected_.clear();
    activated_.clear();
    initiates_.clear();
    accesses_.clear();
    resets_ = 0;
    aborts_ = 0;
}

void DpV1Master::AddSlave(uint8_t address, devsim::Device& device)
{
    std::lock_guard lock(mutex_);
    auto slave = std::make_unique<Slave>(address, kSlaveIdent, std::vector<uint8_t>(kSlaveConfig.begin(), kSlaveConfig.end()));
    slave->AttachDevice(&device);
    slaves_[address] = std::move(slave);
}

void DpV1Master::FailNext(Call call, const dpc2::ErrorTp& error, uint16_t result)
{
    std::lock_guard lock(mutex_);
    // One error is held for each kind of call; a second one set before the first is used replaces
    // it.
    injected_[call] = {error, result};
}

void DpV1Master::HoldInitiates()
{
    std::lock_guard lock(mutex_);
    hold_ = true;
}

void DpV1Master::ReleaseInitiates()
{
    std::lock_guard lock(mutex_);
    hold_ = false;
    released_.notify_all();
}

int DpV1Master::Waiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_;
}

int DpV1Master::Activations() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(activated_.size());
}

int DpV1Master::Resets() const
{
    std::lock_guard lock(mutex_);
    return resets_;
}

std::vector<std::string> DpV1Master::ActivatedBoards() const
{
    std::lock_guard lock(mutex_);
    return activated_;
}

std::vector<int> DpV1Master::Initiates() const
{
    std::lock_guard lock(mutex_);
    return initiates_;
}

int DpV1Master::Aborts() const
{
    std::lock_guard lock(mutex_);
    return aborts_;
}

std::vector<DpV1Master::Access> DpV1Master::Accesses() const
{
    std::lock_guard lock(mutex_);
    return accesses_;
}

bool DpV1Master::Injected(Call call, uint8_t* error, uint16_t& result)
{
    auto it = injected_.find(call);
    if (it == injected_.end())
        return false;
    dpc2::WriteError(error, it->second.first);
    result = it->second.second;
    // Removed once given, so the following call of this kind runs normally. The caller must hold
    // mutex_.
    injected_.erase(it);
    return true;
}

Slave* DpV1Master::SlaveOf(uint32_t ref)
{
    auto conn = connections_.find(ref);
    if (conn == connections_.end())
        return nullptr;
    // A connection stores the address, not a pointer, so after AddSlave replaces a slave its open
    // connections reach the new one.
    auto slave = slaves_.find(conn->second);
    return slave == slaves_.end() ? nullptr : slave->second.get();
}

uint16_t DpV1Master::Activate(const std::string& name, uint32_t& handle, uint8_t* error)
{
    std::lock_guard lock(mutex_);
    uint16_t result = 0;
    if (Injected(Call::Activate, error, result))
        return result;
    // emplace keeps an existing entry, so activating the same name again gives the same handle. In
    // a new instance the first name gets 0x100 and the next one 0x101.
    auto [it, added] = boards_.emplace(name, nextHandle_);
    if (added)
        ++nextHandle_;
    handle = it->second;
    activated_.push_back(name);
    return 0;
}

uint16_t DpV1Master::dpc2_activate(uint16_t board, uint16_t, uint32_t& handle, uint8_t* error)
{
    if (!error)
        return kResBadBoard;
    if (board < 1 || board > 4)
        return Refuse(error, kResBadBoard);
    // Numbers and names share one map: board 3 is stored as "#3".
    return Activate("#" + std::to_string(board), handle, error);
}

uint16_t DpV1Master::dpc2_activate_name(char* name, uint16_t, uint32_t& handle, uint8_t* error)
{
    if (!error)
        return kResBadBoard;
    if (!name || !*name)
        return Refuse(error, kResBadBoard);
    return Activate(name, handle, error);
}

uint16_t DpV1Master::dpc2_reset(uint32_t handle, uint8_t* error)
{
    std::lock_guard lock(mutex_);
    // The map is keyed by name, so the handle has to be searched for.
    auto it = std::find_if(boards_.begin(), boards_.end(), [&](const auto& b) { return b.second == handle; });
    if (it == boards_.end())
        return error ? Refuse(error, kResBadBoard) : kResBadBoard;
    boards_.erase(it);
    ++resets_;
    return 0;
}

uint16_t DpV1Master::dpc2_initiate(uint32_t handle, uint16_t, uint8_t* request)
{
    std::unique_lock lock(mutex_);
    ++waiting_;
    // The wait gives up the mutex, so ReleaseInitiates, Reset and Waiting can run meanwhile. With
    // no hold it returns at once, and the condition guards against spurious wake-ups.
    released_.wait(lock, [this] { return !hold_; });
    --waiting_;
    uint8_t* error = request + dpc2::kInitiateErrorAt;
    int slave = request[0];
    initiates_.push_back(slave);
    uint16_t result = 0;
    if (Injected(Call::Initiate, error, result))
        return result;
    bool known = std::any_of(boards_.begin(), boards_.end(), [&](const auto& b) { return b.second == handle; });
    if (!known)
        return Refuse(error, kResBadBoard);
    // The range is tested first: 126 and above are refused without a lookup.
    if (slave > kMaxSlaveAddr || !slaves_.count(static_cast<uint8_t>(slave)))
        return Refuse(error, kResNoSlave);
    uint32_t ref = nextRef_++;
    connections_[ref] = static_cast<uint8_t>(slave);
    dpc2::Put32(request + dpc2::kInitiateRefAt, ref);
    return 0;
}

uint16_t DpV1Master::dpc2_read(uint16_t, dpc2::RwReqTp& request)
{
    std::lock_guard lock(mutex_);
    uint8_t* error = request.head + dpc2::kRwErrorAt;
    uint32_t ref = dpc2::Get32(request.head);
    // The length byte holds the size asked for on entry and the size delivered on return.
    uint32_t asked = request.head[dpc2::kRwLengthAt];
    accesses_.push_back({false, ref, request.head[dpc2::kRwSlotAt], request.head[dpc2::kRwIndexAt], asked});
    uint16_t result = 0;
    if (Injected(Call::Read, error, result))
        return result;
    Slave* slave = SlaveOf(ref);
    if (!slave || !request.data)
        return Refuse(error, kResBadRef);
    std::vector<uint8_t> answer;
    // With no new answer the read still succeeds, with length 0. An answer of 20 bytes read with a
    // length of 12 gives 12, and the other 8 are lost because the answer has been taken.
    size_t n = slave->TakeAnswer(answer) ? std::min<size_t>(answer.size(), asked) : 0;
    std::copy_n(answer.begin(), n, request.data);
    request.head[dpc2::kRwLengthAt] = static_cast<uint8_t>(n);
    return 0;
}

uint16_t DpV1Master::dpc2_write(uint16_t, dpc2::RwReqTp& request)
{
    std::lock_guard lock(mutex_);
    uint8_t* error = request.head + dpc2::kRwErrorAt;
    uint32_t ref = dpc2::Get32(request.head);
    uint32_t length = request.head[dpc2::kRwLengthAt];
    accesses_.push_back({true, ref, request.head[dpc2::kRwSlotAt], request.head[dpc2::kRwIndexAt], length});
    uint16_t result = 0;
    if (Injected(Call::Write, error, result))
        return result;
    Slave* slave = SlaveOf(ref);
    if (!slave || !request.data)
        return Refuse(error, kResBadRef);
    if (length > dpc2::kMaxData)
        return Refuse(error, kResTooLong);
    // The record replaces the slave's whole output data.
    std::vector<uint8_t> outputs(slave->OutputLength(), 0);
    // Starting from zeros clears what an earlier, longer record left: 10 bytes written to 240
    // outputs are followed by 230 zeros.
    std::copy_n(request.data, std::min<size_t>(length, outputs.size()), outputs.begin());
    slave->WriteOutputs(outputs.data(), outputs.size());
    return 0;
}

uint16_t DpV1Master::dpc2_abort(uint16_t, uint8_t* request)
{
    std::lock_guard lock(mutex_);
    uint8_t* error = request + dpc2::kAbortErrorAt;
    ++aborts_;
    uint16_t result = 0;
    // An injected error returns before the erase, so the connection stays open.
    if (Injected(Call::Abort, error, result))
        return result;
    // erase gives 0 for a reference that is unknown or already aborted.
    if (connections_.erase(dpc2::Get32(request)) == 0)
        return Refuse(error, kResBadRef);
    return 0;
}

} // namespace dpsim

extern "C" DPC2Lib* ZelGetDPC2Lib() { return &dpsim::DpV1Master::Instance(); }
