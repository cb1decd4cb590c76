/*
 * Packs the settings of a recording and a device address into channel ids and appends the
 * resulting channels to a list. Callers build the flag byte first; AppendChannel then converts the
 * address through one shared converter before it calls the maker.
 */
#include "KorQDev/rec/DeviceIds.h"

namespace kordev {

tamro::CPQIdConverterQ& DeviceIdConverter()
{
    static tamro::CPQIdConverterQ converter;
    return converter;
}

// Bit 0 holds variant, bits 1 to 5 networkType, bit 6 powerMode and bit 7 flickerMode: 0, 3, 1, 0
// gives 6 + 64 = 70.
uint8_t MakeFlagByte(int variant, int networkType, int powerMode, int flickerMode)
{
    return uint8_t((variant & 1) | (networkType & 0x1F) << 1 | (powerMode & 1) << 6 | (flickerMode & 1) << 7);
}

tamro::SChannelIDNetworkType ConvertDeviceId(uint16_t group, uint8_t subIndex, uint8_t flags)
{
    // Widening first keeps a flag byte of 128 or more out of the sign bit of int.
    const tamro::SPNUSubIndex id(uint32_t(flags) << 24 | uint32_t(subIndex) << 16 | group);
    return tamro::SChannelIDNetworkType(DeviceIdConverter().GetChannelID(id), flags);
}

void AppendChannel(const ChannelMaker& maker, ChannelList* list, std::unique_ptr<tamro::TvQuantity> quantity,
                   uint16_t group, uint8_t subIndex, uint8_t flags, const std::string& extraText, double min,
                   double max, long averagingTime)
{
    if (!maker || !list)
        return;
    tamro::SChannelIDNetworkType id = ConvertDeviceId(group, subIndex, flags);
    // After release() the maker has to own the quantity, even when it returns no channel.
    auto channel = maker(quantity.release(), tamro::TvRange(min, max), id);
    if (!channel)
        return;
    channel->SetExtraQuantity(extraText);
    channel->SetAverageTime(averagingTime);
    list->push_back(std::move(channel));
}

} // namespace kordev
