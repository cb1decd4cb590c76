#pragma once
// Device quantity ids (PNU, sub-index, flags) and the fixed table between
// them and archive channel ids, looked up both ways.
#include "Varnis/records/ChannelID.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tamro {

// Four bytes: PNU, sub-index, flags (bit 0 variant, bits 1..5 network type,
// bit 6 power mode, bit 7 flicker mode); as a key the PNU is the low word.
class SPNUSubIndex {
public:
    static constexpr uint8_t kVariantBit = 0x01;
    static constexpr uint8_t kPowerModeBit = 0x40;
    static constexpr uint8_t kFlickerModeBit = 0x80;

    SPNUSubIndex() = default;
    SPNUSubIndex(uint16_t pnu, uint8_t subIndex, int variant, int networkType, int powerMode, int flickerMode);
    explicit SPNUSubIndex(uint32_t key)
        : m_wPNU(uint16_t(key)), m_bSubIndex(uint8_t(key >> 16)), m_bFlags(uint8_t(key >> 24))
    {
    }

    uint32_t GetDWORD() const { return uint32_t(m_bFlags) << 24 | uint32_t(m_bSubIndex) << 16 | m_wPNU; }
    uint16_t GetPNU() const { return m_wPNU; }
    uint8_t GetSubIndex() const { return m_bSubIndex; }
    uint8_t GetFlags() const { return m_bFlags; }
    int GetVariant() const { return m_bFlags & kVariantBit; }
    // 1, 3 or 4; every other stored value reads as 0 (unknown).
    int GetNetworkType() const { return NormalNetworkType(m_bFlags); }
    int GetPowerMode() const { return (m_bFlags & kPowerModeBit) != 0; }
    int GetFlickerMode() const { return (m_bFlags & kFlickerModeBit) != 0; }
    void SetPowerMode(int on) { SetBit(kPowerModeBit, on); }
    void SetFlickerMode(int on) { SetBit(kFlickerModeBit, on); }

    // Every field and flag, the network type as stored.
    bool operator==(const SPNUSubIndex& o) const { return GetDWORD() == o.GetDWORD(); }

    static int NormalNetworkType(uint8_t flags);

private:
    void SetBit(uint8_t bit, int on) { m_bFlags = on ? uint8_t(m_bFlags | bit) : uint8_t(m_bFlags & ~bit); }

    uint16_t m_wPNU = 0;
    uint8_t m_bSubIndex = 0;
    uint8_t m_bFlags = 0;
};

// An archive channel id with the network type and the two mode flags of a
// device quantity id's flags (the variant bit is not kept).
class SChannelIDNetworkType {
public:
    SChannelIDNetworkType() = default;
    SChannelIDNetworkType(const SChannelID& id, uint8_t flags);

    const SChannelID& GetChannelID() const { return m_ID; }
    int GetNetworkType() const { return m_nNetworkType; }
    int GetPowerMode() const { return m_nPowerMode; }
    int GetFlickerMode() const { return m_nFlickerMode; }

private:
    SChannelID m_ID;
    int m_nNetworkType = 0;
    int m_nPowerMode = 0;
    int m_nFlickerMode = 0;
};

class CPQIdConverterQ {
public:
    // The process's converter, built on the first call (thread-safe).
    static CPQIdConverterQ* GetInstance();

    CPQIdConverterQ();
    CPQIdConverterQ(const CPQIdConverterQ&) = delete;
    CPQIdConverterQ& operator=(const CPQIdConverterQ&) = delete;

    // The channel id of the key (all flags count); the empty id when unknown.
    SChannelID GetChannelID(const SPNUSubIndex& id) const;
    // The first key, in the table's walk order, with that channel id, network
    // type and flicker-mode flag; all zero when none matches.
    SPNUSubIndex GetPNUSubIndex(const SChannelIDNetworkType& id) const;
    // The same by walking the whole table (what the index is built from).
    SPNUSubIndex GetPNUSubIndexByWalk(const SChannelIDNetworkType& id) const;

    size_t GetCount() const { return m_Forward.size(); }
    // The keys and channel ids in walk order.
    const std::vector<std::pair<uint32_t, SChannelID>>& GetWalk() const { return m_Walk; }

private:
    void BuildWalkAndIndex();
    // Channel id, network type and flicker flag in 22 bits; kNoKey for
    // what no entry of the table can have.
    static uint32_t IndexKey(const SChannelID& id, int networkType, int flickerMode);
    // The reverse index: open addressing over a power of two of slots.
    const uint32_t* FindReverse(uint32_t key) const;
    void EnterReverse(uint32_t key, uint32_t deviceKey);

    static constexpr uint32_t kNoKey = ~uint32_t(0);
    struct ReverseSlot {
        uint32_t key = kNoKey;
        uint32_t deviceKey = 0;
    };
    static constexpr unsigned kReverseBits = 13;

    std::vector<std::pair<uint32_t, SChannelID>> m_Built; // in build order
    std::vector<std::pair<uint32_t, SChannelID>> m_Walk;
    std::unordered_map<uint32_t, SChannelID> m_Forward;
    std::vector<ReverseSlot> m_Reverse;
};

} // namespace tamro
