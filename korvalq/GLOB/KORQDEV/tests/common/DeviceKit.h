#pragma once
// Settings of a device's tree for tests, and value buffers for its channels.
#include "KorQDev/device/KorDevice.h"

#include "Tamro32/buffer/PQValueBuffer.h"

namespace kortest {

// Every row of every recording on (continuous ones with their extremes),
// every harmonic order on, every energy on; the channels are made anew on next use.
void EnableAll(KorDevice& device);
void SetNetwork(KorDevice& device, int netMode, int frequency = 1);
void SetModes(KorDevice& device, int powerMode, int flickerMode);

// The channels of the active list with that id.
std::vector<tamro::TvChannel*> ChannelsOf(KorDevice& device, const SChannelID& id);

// Counts the reports of new values of one sender.
struct ReportCounter : tamro::GvUpdateReceiver {
    explicit ReportCounter(tamro::GvUpdateSender* sender) : GvUpdateReceiver(sender, 0) {}
    EVarnisErrors OnUpdateReceivedValues(tamro::GvUpdateMessage*) override { return ++n, VARNIS_OK; }
    int n = 0;
};

// Buffers for channels (no archive behind them: a value stays in its buffer).
class ChannelBuffers {
public:
    ChannelBuffers() : m_Buffer(nullptr, GUID{}, 0, 0) { m_Buffer.InvalidateParameterSet(); }
    // Attaches a buffer to every channel of the device's active list.
    void AttachAll(KorDevice& device);
    // The values that reached a channel.
    size_t CountOf(tamro::TvChannel* channel) const;

private:
    tamro::CPQValueBuffer m_Buffer;
    std::vector<std::unique_ptr<tamro::CArrayPQValueBufferValues>> m_Own;
};

} // namespace kortest
