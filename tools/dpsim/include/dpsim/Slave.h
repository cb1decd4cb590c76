#pragma once
// A simulated PROFIBUS slave: ident number, configuration bytes, and the
// cyclic input and output images. A telegram of the device's PROFIBUS
// protocol in the outputs (sequence byte, status, command, data) is answered
// in the inputs, from a devsim device's table or from a responder.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace devsim {
class Device;
}

namespace dpsim {

// Input and output bytes of a slave from its configuration (identifier)
// bytes; each sum is kept as a byte.
struct SlaveLengths {
    uint8_t in = 0;
    uint8_t out = 0;
};
SlaveLengths LengthsFromConfig(const std::vector<uint8_t>& config);

class Slave {
public:
    // Gives the reply data for the request data (both without the 3-byte
    // header); an empty reply leaves the inputs as they are.
    using Responder = std::function<std::vector<uint8_t>(uint8_t command, const std::vector<uint8_t>& request)>;
    // A reply with its own status byte; empty data leaves the inputs as they are.
    struct Reply {
        uint8_t status = 0;
        std::vector<uint8_t> data;
    };
    using Script = std::function<Reply(uint8_t command, const std::vector<uint8_t>& request)>;

    Slave(uint8_t address, uint16_t ident, std::vector<uint8_t> config);

    uint8_t Address() const { return address_; }
    uint16_t Ident() const { return ident_; }
    const std::vector<uint8_t>& Config() const { return config_; }
    uint8_t InputLength() const { return lengths_.in; }
    uint8_t OutputLength() const { return lengths_.out; }

    // Requests are answered from `device`'s table (not owned; null: none).
    void AttachDevice(devsim::Device* device);
    // Requests are answered by `responder` (wins over the device).
    void SetResponder(Responder responder);
    // Requests are answered by `script`, status byte included (wins over
    // the responder and the device; null: none).
    void SetScript(Script script);

    // The master's output image (OutputLength bytes).
    std::vector<uint8_t> Outputs() const;
    // The master writes: at most OutputLength bytes, the rest unchanged. A
    // sequence byte that is not 0 and differs from the last answered one is
    // a new request.
    void WriteOutputs(const uint8_t* data, size_t length);
    // The input image (InputLength bytes).
    std::vector<uint8_t> Inputs() const;
    // The input image as the master reads it: false (nothing given) when it
    // has not changed since the last such read.
    bool TakeNewInputs(std::vector<uint8_t>& inputs);
    // Sets the inputs, cut or zero-filled to InputLength.
    void SetInputs(const std::vector<uint8_t>& bytes);
    // The last answer telegram (header and reply, its own length), once:
    // false when none came since the last take. A DP-V1 read gives it.
    bool TakeAnswer(std::vector<uint8_t>& telegram);

    // Fault injection: an offline slave exchanges no data and answers no
    // diagnosis; a sequence offset is added to the sequence byte of answers.
    void SetOnline(bool online);
    bool Online() const;
    void SetSequenceOffset(uint8_t offset);
    // The status byte of answers (0 unless set).
    void SetAnswerStatus(uint8_t status);

    // Diagnosis bytes: 6, bytes 4 and 5 the ident number (high byte first).
    std::vector<uint8_t> Diagnosis() const;
    uint64_t Requests() const;

private:
    void Answer(uint8_t sequence, uint8_t command, const std::vector<uint8_t>& request);
    std::vector<uint8_t> DeviceReply(const std::vector<uint8_t>& request);

    mutable std::mutex mutex_;
    const uint8_t address_;
    const uint16_t ident_;
    const std::vector<uint8_t> config_;
    const SlaveLengths lengths_;
    std::vector<uint8_t> outputs_;
    std::vector<uint8_t> inputs_;
    devsim::Device* device_ = nullptr;
    Responder responder_;
    Script script_;
    bool online_ = true;
    uint8_t sequenceOffset_ = 0;
    uint8_t answerStatus_ = 0;
    uint8_t lastSequence_ = 0;
    bool inputsNew_ = true;
    std::vector<uint8_t> answer_;
    bool answerNew_ = false;
    uint64_t requests_ = 0;
};

} // namespace dpsim
