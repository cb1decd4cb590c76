// Received values into a device with every recording and every harmonic
// order on: the device's update, which finds each value's channel through
// its channel-id index, beside the same feed with a walk of the list per
// value; and the time to make the channel list and its groups.
#include "common/DeviceKit.h"
#include "common/FakeComm.h"
#include "device/DeviceInternals.h"

#include "KorQDev/device/KorDevice.h"

#include "Tamro32/cfg/XCfgManager.h"

#include <benchmark/benchmark.h>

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
    // A batch of `n` values spread over every channel's id.
    std::unique_ptr<CMeasValMem> Batch(size_t n) const
    {
        auto made = std::make_unique<CMeasValMem>();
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

// The device's feed with the lookup given: decode, flags, forward lookup,
// the channel's AddValue, then every channel reports.
template <bool Linear>
void Feed(benchmark::State& state)
{
    Bench& b = Shared();
    const auto batch = b.Batch(size_t(state.range(0)));
    kordev::ActiveChannels channels;
    for (tamro::TvChannel* channel : *b.device.GetActiveChannelList())
        channels.Owned().push_back(fnCreateChannel(
            new tamro::TvQuantity(6000, 0), tamro::TvRange(0, 1),
            const_cast<tamro::SChannelIDNetworkType&>(channel->GetChannelIDNetworkType())));
    channels.Finish();
    kordev::RecordingEnv env;
    env.net.NetMode = 4;
    for (auto _ : state) {
        long index = 0;
        SReceivedValue value;
        while (batch->GetNextValue(index, value)) {
            const auto id = kordev::ConvertDeviceId(value.QuantityGroup, value.SubIndex,
                                                    kordev::ReceivedValueFlags(value.QuantityGroup, 10.0f, env));
            const uint32_t key = id.GetChannelID().GetDWORD();
            tamro::TvChannel* channel = Linear ? channels.FindLinear(key) : channels.Find(key);
            if (channel)
                benchmark::DoNotOptimize(channel->AddValue(value.Value));
        }
        for (tamro::TvChannel* channel : channels.View())
            benchmark::DoNotOptimize(channel->ReportUpdateReceivedValues());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void FeedIndex(benchmark::State& state) { Feed<false>(state); }
void FeedLinear(benchmark::State& state) { Feed<true>(state); }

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
BENCHMARK(FeedIndex)->Arg(1000)->Arg(10000);
BENCHMARK(FeedLinear)->Arg(1000)->Arg(10000);
BENCHMARK(MakeList)->Unit(benchmark::kMicrosecond);
BENCHMARK(MakeListAndGroups)->Unit(benchmark::kMicrosecond);
