// The table between device quantity ids and archive channel ids.
#include "Tamro32/channel/PQIdConverterQ.h"

#include <array>

namespace tamro {
namespace {

// The walk order of the table is that of a hash map of 17 buckets, each key
// entered at the head of the chain of bucket (key >> 4) mod 17, the buckets
// walked from 0 upward.
constexpr uint32_t kBuckets = 17;

// Phase codes by position: the array index is the phase part of the device sub-index, the element
// is the phase of the channel id.
struct PhaseSet {
    std::array<uint8_t, 3> voltage;
    std::array<uint8_t, 3> current;
    std::array<uint8_t, 4> power;
};

PhaseSet PhasesOf(int networkType)
{
    switch (networkType) {
    case 1:
        return {{12, 2, 3}, {13, 10, 11}, {13, 10, 11, 4}};
    case 3:
        return {{5, 6, 7}, {9, 10, 11}, {9, 10, 11, 4}};
    default:
        return {{1, 2, 3}, {9, 10, 11}, {9, 10, 11, 4}};
    }
}

SChannelID Id(unsigned characteristic, unsigned phase, unsigned valueType)
{
    return SChannelID(ECharacteristicType(characteristic), EPhase(phase), EMeasurementValueType(valueType));
}

// Builds the entries of one network type in the table's order.
class TableBuilder {
public:
    TableBuilder(int networkType, std::vector<std::pair<uint32_t, SChannelID>>& out)
        : m_nt(networkType), m_ph(PhasesOf(networkType)), m_out(out)
    {
    }

    // The order of these calls is part of the result: it fixes the walk order, which decides which
    // device key answers when several share one channel id.
    void Build()
    {
        ValueRows();
        EventRows(0);
        EventRows(1);
        for (unsigned i = 0; i < 3; ++i)
            Harmonics(i);
    }

private:
    // Packs the device key: flags in the top byte, sub-index below it, PNU in the low 16 bits. The
    // network type sits from bit 1 of the flags upward. Network type 3, PNU 401, sub-index 4 and
    // no mode bits give flags 6 and key 0x06040191.
    void Add(unsigned pnu, unsigned sub, uint8_t modeBits, const SChannelID& id)
    {
        uint8_t flags = uint8_t(m_nt << 1 | modeBits);
        m_out.emplace_back(uint32_t(flags) << 24 | uint32_t(sub) << 16 | pnu, id);
    }

    // Three phases by three value types (S = 3v + i).
    void PhaseRows(unsigned pnu, unsigned characteristic, const std::array<uint8_t, 3>& phases)
    {
        for (unsigned v = 0; v < 3; ++v)
            for (unsigned i = 0; i < 3; ++i)
                Add(pnu, 3 * v + i, 0, Id(characteristic, phases[i], 3 + v));
    }

    void ValueTypeRows(unsigned pnu, unsigned characteristic)
    {
        for (unsigned v = 0; v < 3; ++v)
            Add(pnu, v, 0, Id(characteristic, 0, 3 + v));
    }

    void ValueRows()
    {
        PhaseRows(400, 1, m_ph.voltage);
        PhaseRows(401, 2, m_ph.current);
        ValueTypeRows(402, 3);
        // The sub-index is 4v + i, and the power bit moves the characteristics from 5..8 to
        // 23..26. With the bit set, p = 1, v = 2 and i = 3 give PNU 404, sub-index 11,
        // characteristic 24, phase 4, value type 5.
        for (unsigned p = 0; p < 4; ++p)
            for (uint8_t power : {uint8_t(0), SPNUSubIndex::kPowerModeBit})
                for (unsigned v = 0; v < 3; ++v)
                    for (unsigned i = 0; i < 4; ++i)
                        Add(403 + p, 4 * v + i, power, Id((power ? 23 : 5) + p, m_ph.power[i], 3 + v));
        ValueTypeRows(410, 12);
        ValueTypeRows(411, 11);
        // Sub-indexes 0 to 2 and 3 to 5 hold two characteristics: 9 and 10 without the flicker
        // bit, 20 and 21 with it.
        for (uint8_t flicker : {uint8_t(0), SPNUSubIndex::kFlickerModeBit})
            for (unsigned k = 0; k < 2; ++k)
                for (unsigned i = 0; i < 3; ++i)
                    Add(420, 3 * k + i, flicker, Id((flicker ? 20 : 9) + k, m_ph.voltage[i], 3));
        PhaseRows(430, 4, m_ph.voltage);
        // Indexed by PNU offset, power bit and sub-index. PNU 442 has one sub-index, so the loop
        // bound keeps the 0 fillers out of the table.
        const unsigned energy[3][2][2] = {{{14, 15}, {28, 29}}, {{17, 18}, {31, 32}}, {{19, 0}, {33, 0}}};
        for (unsigned r = 0; r < 3; ++r)
            for (uint8_t power : {uint8_t(0), SPNUSubIndex::kPowerModeBit})
                for (unsigned s = 0; s < (r == 2 ? 1u : 2u); ++s)
                    Add(440 + r, s, power, Id(energy[r][power ? 1 : 0][s], 4, 7));
    }

    // Event PNUs are the value PNUs plus 1000. The variant is both bit 0 of the flags and the
    // choice of value type, 8 for variant 0 and 6 for variant 1, so the sub-index carries only the
    // phase position.
    void EventRows(uint8_t variant)
    {
        unsigned vt = variant ? 6 : 8;
        for (unsigned i = 0; i < 3; ++i)
            Add(1400, i, variant, Id(1, m_ph.voltage[i], vt));
        for (unsigned i = 0; i < 3; ++i)
            Add(1401, i, variant, Id(2, m_ph.current[i], vt));
        for (unsigned i = 0; i < 3; ++i)
            Add(1430, i, variant, Id(4, m_ph.voltage[i], vt));
        Add(1402, 0, variant, Id(3, 0, vt));
        Add(1410, 0, variant, Id(12, 0, vt));
        Add(1411, 0, variant, Id(11, 0, vt));
        for (unsigned p = 0; p < 4; ++p)
            for (uint8_t power : {uint8_t(0), SPNUSubIndex::kPowerModeBit})
                for (unsigned i = 0; i < 4; ++i)
                    Add(1403 + p, i, uint8_t(variant | power), Id((power ? 23 : 5) + p, m_ph.power[i], vt));
    }

    void Harmonics(unsigned i)
    {
        // Network type 1 uses one phase for the three PNUs, so 500, 501 and 502 share each channel
        // id. Their keys fall into the same bucket, and as the last entered is walked first, the
        // reverse lookup answers 502.
        unsigned vPhase = m_nt == 1 ? 12 : m_ph.voltage[i];
        unsigned cPhase = m_nt == 1 ? 13 : m_ph.current[i];
        for (unsigned s = 1; s <= 120; ++s) {
            // Sub-indexes 1 to 120 are three blocks of 40 orders, one block per value type.
            // Sub-index 83 gives order 3 and v = 2, hence value type 5.
            unsigned h = (s - 1) % 40 + 1;
            unsigned v = (s - 1) / 40;
            Add(500 + i, s, 0, Id(256 + h, vPhase, 3 + v));
            Add(510 + i, s, 0, Id(512 + h, cPhase, 3 + v));
            // Event rows have no value type blocks, so they exist only for sub-indexes 1 to 40.
            if (s > 40)
                continue;
            for (uint8_t variant : {uint8_t(0), uint8_t(1)}) {
                Add(1500 + i, s, variant, Id(256 + s, vPhase, variant ? 6 : 8));
                Add(1510 + i, s, variant, Id(512 + s, cPhase, variant ? 6 : 8));
            }
        }
    }

    int m_nt;
    PhaseSet m_ph;
    std::vector<std::pair<uint32_t, SChannelID>>& m_out;
};

// Uses the same criteria as IndexKey. The variant and power bits are not compared; in the table
// they already show in the value type and the characteristic.
bool Matches(uint32_t key, const SChannelID& entry, const SChannelIDNetworkType& id)
{
    uint8_t flags = uint8_t(key >> 24);
    return entry == id.GetChannelID() && SPNUSubIndex::NormalNetworkType(flags) == id.GetNetworkType() &&
           ((flags & SPNUSubIndex::kFlickerModeBit) != 0) == (id.GetFlickerMode() != 0);
}

} // namespace

SPNUSubIndex::SPNUSubIndex(uint16_t pnu, uint8_t subIndex, int variant, int networkType, int powerMode,
                           int flickerMode)
    : m_wPNU(pnu), m_bSubIndex(subIndex)
{
    m_bFlags = uint8_t((variant ? kVariantBit : 0) | (networkType & 0x1F) << 1 | (powerMode ? kPowerModeBit : 0) |
                       (flickerMode ? kFlickerModeBit : 0));
}

// Types other than 1, 3 and 4 become 0, which no table entry has, so a reverse lookup with them
// finds nothing. Flags 0x06 give 3, flags 0x04 give 0.
int SPNUSubIndex::NormalNetworkType(uint8_t flags)
{
    int nt = flags >> 1 & 0x1F;
    return nt == 1 || nt == 3 || nt == 4 ? nt : 0;
}

SChannelIDNetworkType::SChannelIDNetworkType(const SChannelID& id, uint8_t flags)
    : m_ID(id), m_nNetworkType(SPNUSubIndex::NormalNetworkType(flags)),
      m_nPowerMode((flags & SPNUSubIndex::kPowerModeBit) != 0),
      m_nFlickerMode((flags & SPNUSubIndex::kFlickerModeBit) != 0)
{
}

CPQIdConverterQ* CPQIdConverterQ::GetInstance()
{
    static CPQIdConverterQ instance;
    return &instance;
}

// m_Built is scratch space: the forward map and the walk copy its entries, so it can be released
// at the end, but not before BuildWalkAndIndex has run.
CPQIdConverterQ::CPQIdConverterQ()
{
    for (int nt : {1, 3, 4})
        TableBuilder(nt, m_Built).Build();
    m_Forward.reserve(m_Built.size());
    for (const auto& [key, id] : m_Built)
        m_Forward.emplace(key, id);
    BuildWalkAndIndex();
    m_Built.clear();
    m_Built.shrink_to_fit();
}

void CPQIdConverterQ::BuildWalkAndIndex()
{
    std::array<std::vector<size_t>, kBuckets> chains;
    for (size_t n = 0; n < m_Built.size(); ++n)
        chains[(m_Built[n].first >> 4) % kBuckets].push_back(n);
    m_Walk.reserve(m_Built.size());
    // Reading each chain backwards has the effect of entering at the head. Key 0x06040191 shifted
    // right by 4 is 6307865, which leaves 15 modulo 17, so it is walked with bucket 15.
    for (const auto& chain : chains)
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            m_Walk.push_back(m_Built[*it]);
    // The first key of the walk for each id, network type and flicker mode.
    m_Reverse.assign(size_t(1) << kReverseBits, ReverseSlot());
    for (const auto& [key, id] : m_Walk) {
        uint8_t flags = uint8_t(key >> 24);
        EnterReverse(IndexKey(id, SPNUSubIndex::NormalNetworkType(flags), (flags & SPNUSubIndex::kFlickerModeBit) != 0),
                     key);
    }
}

namespace {

// Multiplicative hash that keeps the top bits of the 32-bit product. The bit count must be 1 to
// 31, as a shift by 32 is undefined.
size_t SlotOf(uint32_t key, unsigned bits)
{
    return size_t((key * 0x9E3779B1u) >> (32 - bits));
}

} // namespace

// Open addressing with linear probing; the mask wraps the position because the size is a power of
// two. The loop ends at an equal key or a free slot, so the table must keep free slots. Entering
// in walk order makes the first key win.
void CPQIdConverterQ::EnterReverse(uint32_t key, uint32_t deviceKey)
{
    const size_t mask = m_Reverse.size() - 1;
    for (size_t at = SlotOf(key, kReverseBits);; at = (at + 1) & mask) {
        if (m_Reverse[at].key == key)
            return; // an earlier key of the walk has it
        if (m_Reverse[at].key == kNoKey) {
            m_Reverse[at] = {key, deviceKey};
            return;
        }
    }
}

const uint32_t* CPQIdConverterQ::FindReverse(uint32_t key) const
{
    // Free slots carry kNoKey, so searching for it would match one and return a device key that
    // was never entered.
    if (key == kNoKey)
        return nullptr;
    const size_t mask = m_Reverse.size() - 1;
    for (size_t at = SlotOf(key, kReverseBits);; at = (at + 1) & mask) {
        if (m_Reverse[at].key == key)
            return &m_Reverse[at].deviceKey;
        if (m_Reverse[at].key == kNoKey)
            return nullptr;
    }
}

// Characteristic 2, phase 10, value type 4, network type 3 and no flicker give 0xD2802. Fields
// beyond their width yield kNoKey, because they would otherwise spill into a neighbour and match
// another id.
uint32_t CPQIdConverterQ::IndexKey(const SChannelID& id, int networkType, int flickerMode)
{
    // Characteristic (10 bits), phase and value type (4 each), network type
    // (3), flicker mode (1): the table's ids lie well inside.
    if (id.m_wType > 0x3FF || id.m_bPhase > 0xF || id.m_bValueType > 0xF || networkType < 0 || networkType > 7)
        return kNoKey;
    return uint32_t(id.m_wType) | uint32_t(id.m_bPhase) << 10 | uint32_t(id.m_bValueType) << 14 |
           uint32_t(networkType) << 18 | uint32_t(flickerMode ? 1 : 0) << 21;
}

// The whole 32-bit key must match, mode bits included; an unknown key gives a default SChannelID.
SChannelID CPQIdConverterQ::GetChannelID(const SPNUSubIndex& id) const
{
    auto it = m_Forward.find(id.GetDWORD());
    return it == m_Forward.end() ? SChannelID() : it->second;
}

SPNUSubIndex CPQIdConverterQ::GetPNUSubIndex(const SChannelIDNetworkType& id) const
{
    const uint32_t* key = FindReverse(IndexKey(id.GetChannelID(), id.GetNetworkType(), id.GetFlickerMode()));
    return key ? SPNUSubIndex(*key) : SPNUSubIndex();
}

// Linear search that takes the first match in walk order, the same rule by which EnterReverse
// fills the index.
SPNUSubIndex CPQIdConverterQ::GetPNUSubIndexByWalk(const SChannelIDNetworkType& id) const
{
    for (const auto& [key, entry] : m_Walk)
        if (Matches(key, entry, id))
            return SPNUSubIndex(key);
    return SPNUSubIndex();
}

} // namespace tamro
