#pragma once
// The simulated DP-V1 (class 2) master library: boards activated by number
// or access-point name, connections initiated to slaves, reads and writes of
// a slot and index, aborts, and errors injected by the tests. The library's
// entry `ZelGetDPC2Lib` gives the process's one instance.
#include "Comm/DPC2Lib.h"
#include "dpsim/Slave.h"

#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace devsim {
class Device;
}

namespace dpsim {

class DpV1Master final : public DPC2Lib {
public:
    enum class Call { Activate, Initiate, Read, Write, Abort };

    struct Access {
        bool write = false;
        uint32_t ref = 0;
        uint8_t slot = 0;
        uint8_t index = 0;
        uint32_t length = 0;
    };

    static DpV1Master& Instance();

    // Forgets boards, connections, slaves, injected errors and counts.
    void Reset();
    // A slave at `address` that answers from `device`'s table (the device
    // must outlive its use); a write is its request, a read its answer.
    void AddSlave(uint8_t address, devsim::Device& device);
    // The next `call` fails with result `result` and `error` in its record.
    void FailNext(Call call, const dpc2::ErrorTp& error, uint16_t result = 1);
    // While held, an initiate waits (as a slow master does) until released
    // or Reset; Waiting() counts the initiates that wait now.
    void HoldInitiates();
    void ReleaseInitiates();
    int Waiting() const;

    int Activations() const;
    int Resets() const;
    // Names activated, in order ("#n" for board n).
    std::vector<std::string> ActivatedBoards() const;
    // Slave address of every initiate, in order.
    std::vector<int> Initiates() const;
    int Aborts() const;
    std::vector<Access> Accesses() const;

    uint16_t dpc2_activate(uint16_t board, uint16_t mode, uint32_t& handle, uint8_t* error) override;
    uint16_t dpc2_activate_name(char* name, uint16_t mode, uint32_t& handle, uint8_t* error) override;
    uint16_t dpc2_reset(uint32_t handle, uint8_t* error) override;
    uint16_t dpc2_initiate(uint32_t handle, uint16_t sap, uint8_t* request) override;
    uint16_t dpc2_read(uint16_t sap, dpc2::RwReqTp& request) override;
    uint16_t dpc2_write(uint16_t sap, dpc2::RwReqTp& request) override;
    uint16_t dpc2_abort(uint16_t sap, uint8_t* request) override;

    DpV1Master();
    ~DpV1Master();

private:
    uint16_t Activate(const std::string& name, uint32_t& handle, uint8_t* error);
    // True (error record filled) when an error was injected for `call`.
    bool Injected(Call call, uint8_t* error, uint16_t& result);
    Slave* SlaveOf(uint32_t ref);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool hold_ = false;
    int waiting_ = 0;
    std::map<std::string, uint32_t> boards_;
    std::map<uint8_t, std::unique_ptr<Slave>> slaves_;
    std::map<uint32_t, uint8_t> connections_;
    std::map<Call, std::pair<dpc2::ErrorTp, uint16_t>> injected_;
    uint32_t nextHandle_ = 0x100;
    uint32_t nextRef_ = 1;
    std::vector<std::string> activated_;
    std::vector<int> initiates_;
    std::vector<Access> accesses_;
    int resets_ = 0;
    int aborts_ = 0;
};

} // namespace dpsim

extern "C" DPC2Lib* ZelGetDPC2Lib();
