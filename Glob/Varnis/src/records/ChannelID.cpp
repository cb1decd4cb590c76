/*
 * Packs a channel's type, phase and value type into one 32-bit number and back: type 0x0102, phase
 * 3 and value type 4 give 0x04030102.
 */
#include "Varnis/records/ChannelID.h"

#include <cstdio>

SChannelID::SChannelID(unsigned long dw)
    : m_wType(uint16_t(dw & 0xFFFF)), m_bPhase(uint8_t(dw >> 16)), m_bValueType(uint8_t(dw >> 24))
{
}

SChannelID::SChannelID(ECharacteristicType type, EPhase phase, EMeasurementValueType valueType)
    : m_wType(uint16_t(type)), m_bPhase(uint8_t(phase)), m_bValueType(uint8_t(valueType))
{
}

uint32_t SChannelID::GetDWORD() const
{
    // Widening before the shift keeps a value type of 0x80 or more out of a signed int's sign bit.
    return uint32_t{m_bValueType} << 24 | uint32_t{m_bPhase} << 16 | m_wType;
}

std::string SChannelID::GetFileNamePart() const
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", GetDWORD());
    return buf;
}
