// Received values into a device with every recording and every harmonic
// order on, as 12-byte records of the serial links spread over every
// channel's id:
// - DeviceUpdate: the device's whole update (decode, flags, the channel-id
//   index, AddValue, the reports);
// - FeedIndexBesideLinear: the same feed with the lookup given, through the
//   channel-id index beside a walk of the channel list per value, in turns;
//   "linear_over_index" is the walk's time over the index's (goal >= 10 with
//   the full device's channels). Every value must find its channel, or the
//   run fails;
// - and the time to make the channel list and its groups.
#include "common/DeviceKit.h"
#include "common/FakeComm.h"
#include "device/DeviceInternals.h"

#include "KorQDev/device/KorDevice.h"

#include "Tamro32/cfg/XCfgManager.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using kordev::ConnectionKind;

struct Bench {
    Bench()
    {
        comm.manager.chooseNext = true;
        comm.manager.next = ConnectionKind::Modem;
        device.ConfigureConnection(0, 0);
        kortest::SetNetwork(device, 4);
        kortest::EnableAll(device);
        device.CreateSubscribers();
        connection = static_cast<kortest::FakeCfg*>(device.GetConnectionCfg())->Connection();
        for (tamro::TvChannel* channel : *device.GetActiveChannelList()) {
            const tamro::SPNUSubIndex id = kordev::DeviceIdConverter().GetPNUSubIndex(channel->GetChannelIDNetworkType());
            ids.emplace_back(id.GetPNU(), id.GetSubIndex());
        }
    }
    // A batch of `n` values spread over every channel's id, in the records
    // of the serial links (the base memory yields no values).
    std::unique_ptr<CMeasValMem> Batch(size_t n) const
    {
        auto made = std::make_unique<CSerialMeasValMem>();
        CMeasValMem& mem = *made;
        mem.SetSize(n * kordev::kValueRecordSize);
        for (size_t i = 0; i < n; ++i) {
            const auto& [group, sub] = ids[i % ids.size()];
            kordev::EncodeValueRecord(mem.GetPtr() + i * kordev::kValueRecordSize, group, sub, float(i), 1, 0);
        }
        return made;
    }
    void Queue(const CMeasValMem& batch)
    {
        connection->QueueBytes({batch.GetPtr(), batch.GetPtr() + batch.GetSize()});
    }

    kortest::ScopedFakeComm comm;
    XCfgManager manager;
    KorDevice device{&manager};
    kortest::FakeDevConnection* connection = nullptr;
    std::vector<std::pair<uint16_t, uint8_t>> ids;
};

Bench& Shared()
{
    static Bench bench;
    return bench;
}

void DeviceUpdate(benchmark::State& state)
{
    Bench& b = Shared();
    const auto batch = b.Batch(size_t(state.range(0)));
    for (auto _ : state) {
        b.Queue(*batch);
        benchmark::DoNotOptimize(b.device.UpdateReceivedValues());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["channels"] = double(b.device.GetChnCount());
}

using Clock = std::chrono::steady_clock;

template <class Fn> double Seconds(Fn fn)
{
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The device's feed with the lookup given: decode, flags, forward lookup,
// the channel's AddValue, then every channel reports. The values that found
// their channel.
template <bool Linear>
size_t Feed(const CMeasValMem& batch, kordev::ActiveChannels& channels, const kordev::RecordingEnv& env)
{
    size_t found = 0;
    long index = 0;
    SReceivedValue value;
    while (batch.GetNextValue(index, value)) {
        const auto id = kordev::ConvertDeviceId(value.QuantityGroup, value.SubIndex,
                                                kordev::ReceivedValueFlags(value.QuantityGroup, 10.0f, env));
        const uint32_t key = id.GetChannelID().GetDWORD();
        tamro::TvChannel* channel = Linear ? channels.FindLinear(key) : channels.Find(key);
        if (channel) {
            ++found;
            benchmark::DoNotOptimize(channel->AddValue(value.Value));
        }
    }
    for (tamro::TvChannel* channel : channels.View())
        benchmark::DoNotOptimize(channel->ReportUpdateReceivedValues());
    return found;
}

void FeedIndexBesideLinear(benchmark::State& state)
{
    Bench& b = Shared();
    const size_t n = size_t(state.range(0));
    const auto batch = b.Batch(n);
    kordev::ActiveChannels channels;
    for (tamro::TvChannel* channel : *b.device.GetActiveChannelList())
        channels.Owned().push_back(fnCreateChannel(
            new tamro::TvQuantity(6000, 0), tamro::TvRange(0, 1),
            const_cast<tamro::SChannelIDNetworkType&>(channel->GetChannelIDNetworkType())));
    channels.Finish();
    kordev::RecordingEnv env;
    env.net.NetMode = 4;
    double index = 0, linear = 0;
    for (auto _ : state) {
        size_t foundIndex = 0, foundLinear = 0;
        index += Seconds([&] { foundIndex = Feed<false>(*batch, channels, env); });
        linear += Seconds([&] { foundLinear = Feed<true>(*batch, channels, env); });
        if (foundIndex != n || foundLinear != n) {
            state.SkipWithError("a value found no channel");
            return;
        }
    }
    const double values = double(state.iterations()) * double(n);
    state.counters["channels"] = double(channels.Size());
    state.counters["index_ns"] = index * 1e9 / values;
    state.counters["linear_ns"] = linear * 1e9 / values;
    state.counters["linear_over_index"] = index > 0 ? linear / index : 0;
}

void MakeList(benchmark::State& state)
{
    Bench& b = Shared();
    for (auto _ : state) {
        b.device.DeleteChannelList();
        benchmark::DoNotOptimize(b.device.GetActiveChannelList());
    }
    state.counters["channels"] = double(b.device.GetChnCount());
}

void MakeListAndGroups(benchmark::State& state)
{
    Bench& b = Shared();
    for (auto _ : state) {
        b.device.DeleteChannelList();
        benchmark::DoNotOptimize(b.device.GetChannelList());
    }
    state.counters["groups"] = double(b.device.GetChannelList()->size());
}

} // namespace

BENCHMARK(DeviceUpdate)->Arg(1000)->Arg(10000);
BENCHMARK(FeedIndexBesideLinear)->Arg(1000)->Arg(10000)->UseRealTime();
BENCHMARK(MakeList)->Unit(benchmark::kMicrosecond);
BENCHMARK(MakeListAndGroups)->Unit(benchmark::kMicrosecond);
