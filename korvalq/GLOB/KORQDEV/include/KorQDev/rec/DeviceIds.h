#pragma once
// The device library's own converter between device quantity ids and
// archive channel ids, the flag byte of a device quantity id, and the
// channel maker through which the recordings make their channels.
#include "Tamro32/channel/TvChannel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kordev {

// This library's converter: the framework's table and lookups in an object
// of its own, made on the first call (thread-safe).
tamro::CPQIdConverterQ& DeviceIdConverter();

// The flag byte from the variant bit, the network type and the power- and
// flicker-mode bits, each cut to its width (1, 5, 1, 1 bits).
uint8_t MakeFlagByte(int variant, int networkType, int powerMode, int flickerMode);

// The archive channel id of a device quantity id (the empty id when the
// table does not know it) with the flag byte's network type and modes.
tamro::SChannelIDNetworkType ConvertDeviceId(uint16_t group, uint8_t subIndex, uint8_t flags);

// The active channel list (owned by the caller) and the maker of one channel
// without a value buffer; the channel takes over the quantity.
using ChannelList = std::vector<std::unique_ptr<tamro::TvChannel>>;
using ChannelMaker =
    std::function<std::unique_ptr<tamro::TvChannel>(tamro::TvQuantity*, tamro::TvRange, tamro::SChannelIDNetworkType&)>;

// Converts the id, makes the channel and appends it with its extra text and
// averaging time (ms). Nothing without a maker or a list (the quantity is
// deleted); a maker that makes no channel keeps the quantity's ownership.
void AppendChannel(const ChannelMaker& maker, ChannelList* list, std::unique_ptr<tamro::TvQuantity> quantity,
                   uint16_t group, uint8_t subIndex, uint8_t flags, const std::string& extraText, double min,
                   double max, long averagingTime);

} // namespace kordev
