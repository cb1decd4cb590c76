// Measuring channels and channel groups.
#include "Tamro32/channel/TvChannel.h"

#include "Tamro32/buffer/PQValueBuffer.h"

#include "Varnis/texts/VarnisTextManager.h"

namespace tamro {
namespace {

constexpr uint32_t kBatchLimit = 100;

struct ReMapRow {
    uint16_t pnu;
    uint16_t base;
};

// The two rows of PNU 420 must stay adjacent, because FindRow reaches the second by stepping one
// on. The harmonic PNUs share a base, 500 or 510, and are told apart by their last digit in Split.
constexpr ReMapRow kReMap[] = {
    {400, 400}, {401, 405}, {402, 410}, {403, 415}, {404, 420}, {405, 425}, {406, 430},
    {410, 435}, {411, 440}, {420, 445}, {420, 450}, {430, 455}, {440, 460}, {441, 465},
    {442, 470}, {500, 500}, {501, 500}, {502, 500}, {510, 510}, {511, 510}, {512, 510},
};

// The first row of the PNU, or the one after it (PNU 420's second row).
int FindRow(uint16_t pnu, int skip)
{
    for (int n = 0; n < int(std::size(kReMap)); ++n)
        if (kReMap[n].pnu == pnu)
            return n + skip;
    return -1;
}

// The fields of a remapped id: g and h form the upper 16 bits, p and d the lower ones together
// with the event flag.
struct ReMapParts {
    unsigned g = 0, h = 0, p = 0, d = 0;
};

// Breaks the sub-index up the way the converter's table builds it. PNU 403 with sub-index 9 gives
// g = 416, p = 1, d = 2. A PNU without a row gives zeros throughout.
ReMapParts Split(uint16_t pnu, unsigned s)
{
    ReMapParts r;
    // Sub-indexes of 420 from 3 up use the second base: sub-index 4 gives g = 451 and p = 1.
    int row = FindRow(pnu, pnu == 420 && s >= 3 ? 1 : 0);
    if (row < 0)
        return r;
    unsigned base = kReMap[row].base;
    switch (pnu) {
    case 400: case 401: case 430:
        return {base + s % 3, 0, s % 3, s / 3};
    case 402: case 410: case 411:
        return {base, 0, 0, s % 3};
    case 403: case 404: case 405: case 406:
        return {base + s % 4, 0, s % 4, s / 4};
    case 420:
        return {base + s % 3, 0, s % 3, 0};
    case 440: case 441:
        return {base + s % 2, 0, 0, 0};
    case 442:
        return {base, 0, 0, 0};
    default: // harmonics: 40 per value type, as the converter lays them out
        if (s == 0)
            return {base, 0, pnu % 10u, 0};
        return {base, (s - 1) % 40 + 1, pnu % 10u, (s - 1) / 40};
    }
}

SPNUSubIndex DeviceId(const SChannelIDNetworkType& id)
{
    return CPQIdConverterQ::GetInstance()->GetPNUSubIndex(id);
}

} // namespace

uint32_t fnReMapID(uint16_t pnu, uint8_t subIndex)
{
    unsigned f = 0;
    // The larger offset is tested first, since such PNUs also pass the test for 1000.
    if (pnu >= 5096) {
        pnu = uint16_t(pnu - 5096);
        f = 1;
    } else if (pnu >= 1000) {
        pnu = uint16_t(pnu - 1000);
        f = 1;
    }
    ReMapParts r = Split(pnu, subIndex);
    // PNU 501 with sub-index 83 splits into g = 500, h = 3, p = 1, d = 2 and gives 0xE8030018. At
    // g = 500 the product exceeds 16 bits, so the upper half keeps only its remainder.
    uint32_t upper = (r.g * 512 + r.h) % 65536;
    uint32_t lower = (((r.p * 4) | r.d) * 4 + f) % 65536;
    return upper << 16 | lower;
}

TvChannel::TvChannel(TvQuantity* quantity, TvRange range, const SChannelIDNetworkType& id,
                     CArrayPQValueBufferValues* buffer)
    : m_pBuffer(buffer), m_ID(id), m_LastValue(0.0f, CPQUTCTimeStamp::InvalidTS()), m_pQuantity(quantity),
      m_Range(range)
{
}

TvChannel::~TvChannel() = default;

// Without a buffer the call fails and the last value stays as it was.
EVarnisErrors TvChannel::AddValue(const TvValue& value)
{
    if (!m_pBuffer)
        return VARNIS_FAILED;
    m_LastValue = value;
    CPQUTCTimeStamp stamp = value.GetPQUTCTimeStamp();
    switch (m_ID.GetChannelID().GetMeasurementValueType()) {
    case MVT_Mean: case MVT_Minimum: case MVT_Maximum: case MVT_Interval:
        // These value types are stored one buffer span earlier than they are stamped: with a span
        // of ten minutes, 12:10 becomes 12:00. The last value gets the same shifted time.
        stamp = stamp - m_pBuffer->GetSpan();
        m_LastValue.SetPQUTCTimeStamp(stamp);
        break;
    default:
        break;
    }
    return m_pBuffer->Add(SPQValueBufferValue(stamp, value.GetValue()), kBatchLimit);
}

EVarnisErrors TvChannel::ReportUpdateReceivedValues()
{
    return GetUpdSnd()->ReportUpdateReceivedValues(nullptr);
}

EVarnisErrors TvChannel::ReportUpdateReceivedValuesFinished()
{
    return GetUpdSnd()->ReportUpdateReceivedValuesFinished(nullptr);
}

unsigned long TvChannel::GetValueType()
{
    unsigned pnu = DeviceId(m_ID).GetPNU();
    // Must come before the subtraction, or 0xFFFF would drop to 64535 and be reported as 3.
    if (pnu == 0xFFFF)
        return 1;
    if (pnu >= 1000)
        pnu -= 1000;
    if (pnu >= 500)
        return 3;
    return pnu == 440 || pnu == 441 || pnu == 442 ? 5 : 1;
}

std::string TvChannel::Description()
{
    return GetQuantity()->GetLongName();
}

// Unpacks what fnReMapID packed. 0xE8030018 holds order 3, d = 2 and p = 1, so the link is 3 + 80
// + 120 = 203. Without an order only d is left as the link.
uint16_t TvChannel::GetLinkID(unsigned long key)
{
    unsigned long h = (key >> 16) & 0x3F;
    if (h != 0)
        return uint16_t(h + ((key >> 2) & 3) * 40 + ((key >> 4) & 7) * 120);
    return uint16_t((key >> 2) & 3);
}

// The group has no buffer and builds its own quantity from the resource id and power factor flag
// of the one passed in, which must not be null.
TvChnGroup::TvChnGroup(TvQuantity* quantity, TvRange range, const SChannelIDNetworkType& id)
    : TvChannel(nullptr, range, id, nullptr)
{
    SetQuantity(new TvQuantity(quantity->GetResID(), quantity->IsPowerFactor()));
}

void TvChnGroup::AddChn(TvChannel* channel)
{
    // The first channel alone sets the group's range; later ones do not widen it.
    if (m_Channels.empty()) {
        TvRange r = channel->GetRange();
        SetRange(r.Min(), r.Max());
    }
    m_Channels.push_back(channel);
}

std::string TvChnGroup::GetExtraQuantity()
{
    return m_Channels.empty() ? "???" : m_Channels.front()->GetExtraQuantity();
}

unsigned long TvChnGroup::GetValueType()
{
    return m_Channels.empty() ? 0 : m_Channels.front()->GetValueType();
}

std::string TvChnGroup::Description()
{
    if (m_Channels.empty())
        return GetQuantity()->GetLongName() + " ???";
    const SChannelID& id = m_Channels.front()->GetChannelIDNetworkType().GetChannelID();
    unsigned c = id.GetCharacteristicType();
    // Harmonic characteristics contain the order, so the group takes a text without one and
    // returns before a phase is added.
    if (c >= 256 && c <= 511)
        return CVarnisTextManager::GetText(CT_HarmonicVoltageNoOrder);
    if (c >= 512 && c <= 767)
        return CVarnisTextManager::GetText(CT_HarmonicCurrentNoOrder);
    std::string text = CVarnisTextManager::GetText(id.GetCharacteristicType());
    if (id.GetPhase() != PH_None && id.GetPhase() != PH_Undefined)
        text += " " + CVarnisTextManager::GetText(id.GetPhase());
    return text;
}

void TvChnGroup::AddAllSender(GvUpdateEvaluator* evaluator)
{
    // Each channel's sender is linked under the number derived from its device id, not from its
    // position in the group.
    for (TvChannel* channel : m_Channels) {
        SPNUSubIndex id = DeviceId(channel->GetChannelIDNetworkType());
        evaluator->CreateUpdateLink(GetLinkID(fnReMapID(id.GetPNU(), id.GetSubIndex())), channel->GetUpdSnd());
    }
}

} // namespace tamro
