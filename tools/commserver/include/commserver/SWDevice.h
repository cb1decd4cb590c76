#pragma once
// The device software device (-26): the KORVAL Q devices of the server's
// configuration, each on its serial link through the device library's
// command layer. A client's job block (kind 0x0227: device id, command,
// payload) runs the command on the device; kind 0x01FF answers the device
// list; 0x0204 and 0x0203 interrupt and resume the server's own transfer
// for the device (counted). Jobs run one after the other on a worker
// thread of their own, which hands each finished one to the answer sink.
//
// Reply (little-endian): {0x0227, 0, body length} and the device id, then
// the answer: the command, the result, the data length and the data.
#include "commserver/Config.h"

#include "Util/GlbMem.h"
#include "platform/sys/Event.h"
#include "platform/sys/Thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KorDevice;
class CKorQDevLinkManager;

namespace commserver {

class SWDevice {
public:
    static constexpr int32_t kId = -26;
    // The answer's result for a device id the server does not know.
    static constexpr uint32_t kErrNoDevice = 0x1000E;

    struct Done {
        uint32_t linkId = 0;
        uint16_t number = 0;
        uint32_t result = 0;
        std::string reply;
    };

    // Takes each finished job on the worker thread.
    using AnswerSink = std::function<void(Done&)>;

    SWDevice(std::vector<KorQDeviceCfg> devices, AnswerSink answer);
    ~SWDevice();
    SWDevice(const SWDevice&) = delete;
    SWDevice& operator=(const SWDevice&) = delete;

    // Reads the devices' files and starts the worker; false with the cause.
    bool Start(std::string& error);
    // Ends the worker (the job it runs first) and closes the devices' links.
    void Stop();

    // Queues request `number` of the link `linkId`.
    void Post(uint32_t linkId, uint16_t number, std::string block);

    // One block: the job's end result and the reply (on the caller's thread).
    uint32_t Execute(const std::string& block, std::string& reply);

    int Interrupts() const { return m_Interrupts.load(); }
    int Resumes() const { return m_Resumes.load(); }

private:
    struct Device;
    void Run(sys::Event& stop);
    uint32_t RunJob(Device& device, uint32_t command, const std::string& payload, std::string& data);
    // The restart as a direct link runs it, but answered before the device's
    // reboot wait, which would outlast the client's job time-out: the worker
    // waits after the answer has gone (FinishRestarts), so the device's next
    // jobs queue behind the wait; a stop ends it.
    uint32_t Restart(Device& device);
    uint32_t StartRecording(Device& device);
    void FinishRestarts(sys::Event& stop);
    Device* Find(int id);

    std::vector<KorQDeviceCfg> m_Cfgs;
    AnswerSink m_Answer;
    std::unique_ptr<CKorQDevLinkManager> m_pManager;
    std::vector<std::unique_ptr<Device>> m_Devices;
    std::mutex m_Lock;
    std::deque<Done> m_Queue; // reply empty: not run yet
    sys::Event m_QueueEvent{false, false};
    std::atomic<int> m_Interrupts{0};
    std::atomic<int> m_Resumes{0};
    sys::Thread m_Thread;
};

} // namespace commserver
