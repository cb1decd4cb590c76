#pragma once
// The simulated DP master library: boards 1 to 4 with their slaves, behind
// the DPLib interface that the library exports as `ZelGetDPLib`. Tests reach
// the same instance in-process to set up slaves, see what the port asked for
// and inject faults.
#include "Comm/DPLib.h"
#include "dpsim/Slave.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace dpsim {

// Library results of the simulator besides the two of DPLib.h.
inline constexpr uint16_t kDpErrParam = 128;      // no record, bad length or kind
inline constexpr uint16_t kDpErrBoard = 129;      // no such board
inline constexpr uint16_t kDpErrNotInit = 130;    // board not initialised or wrong reference
inline constexpr uint16_t kDpErrInitTwice = 131;  // board already initialised
inline constexpr uint16_t kDpErrNoSlave = 145;    // no slave answers at the address

inline constexpr uint8_t kDpBoards = 4;
// Baud-rate index and bit times of the bus parameters the boards report.
inline constexpr uint8_t kDpBaudIndex = 6;           // 750000
inline constexpr uint32_t kDpBusBitTimes = 75000;    // 100 ms

enum class DpCall { Init, Reset, ReadBusPar, ReadSlvPar, OutSlv, InSlv, ReadSlv, ReadSysInfo };

// What dpn_init of a board saw.
struct DpBoardInit {
    uint8_t length = 0;
    std::array<uint8_t, DPN_NR_SLAVES> modes{};
};

class DpMaster : public DPLib {
public:
    static DpMaster& Instance();

    // Removes every slave, board state and injected fault.
    void Clear();
    // A slave on a board (1 to 4); replaces one at the same address.
    Slave& AddSlave(uint8_t board, uint8_t address, uint16_t ident, std::vector<uint8_t> config);
    // Null when none.
    Slave* FindSlave(uint8_t board, uint8_t address);

    bool BoardInitialised(uint8_t board) const;
    // The modes and length of the board's last dpn_init (nullopt: none yet).
    std::optional<DpBoardInit> LastInit(uint8_t board) const;
    int Calls(DpCall call) const;

    // The next `count` calls of `call` give `result` (count < 0: all).
    void InjectResult(DpCall call, uint16_t result, int count = 1);
    // dpn_read_sys_info reports this length (nullopt: 126).
    void SetStateListLength(std::optional<uint8_t> length);
    // `hook` runs at the start of every `call`, outside the library's lock
    // (null: none), so a test can hold a call up.
    void SetCallHook(DpCall call, std::function<void()> hook);

    uint16_t dpn_init(dpn_interface* rec) override;
    uint16_t dpn_reset(dpn_interface* rec) override;
    uint16_t dpn_read_bus_par(dpn_interface* rec) override;
    uint16_t dpn_read_slv_par(dpn_interface* rec) override;
    uint16_t dpn_out_slv(dpn_interface* rec) override;
    uint16_t dpn_in_slv(dpn_interface* rec) override;
    uint16_t dpn_read_slv(dpn_interface* rec) override;
    uint16_t dpn_read_sys_info(dpn_interface* rec) override;

private:
    struct Board {
        bool initialised = false;
        std::optional<DpBoardInit> init;
        std::map<uint8_t, std::unique_ptr<Slave>> slaves;
    };
    struct Fault {
        uint16_t result = 0;
        int count = 0;
    };

    DpMaster() = default;
    void RunHook(DpCall call);
    // Counts the call and gives an injected result (0: none); under mutex_.
    uint16_t Enter(DpCall call);
    // Counts the call; the initialised board the record refers to, or null
    // with `err` set (an injected result among them).
    Board* Begin(dpn_interface* rec, DpCall call, uint16_t& err);
    static bool Configured(const Board& board, uint8_t address, bool write);
    // The initialised board the record refers to, or null with `err` set.
    Board* BoardOf(const dpn_interface* rec, uint16_t& err);
    static uint8_t Reference(uint8_t board);

    mutable std::mutex mutex_;
    std::array<Board, kDpBoards> boards_;
    std::map<DpCall, Fault> faults_;
    std::map<DpCall, int> calls_;
    std::optional<uint8_t> stateListLength_;
    std::map<DpCall, std::function<void()>> hooks_;
};

} // namespace dpsim
