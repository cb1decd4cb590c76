#pragma once
// The id of one measured quantity of a measuring point, and the enumerations
// of its parts and of the network's wiring.
#include <cstdint>
#include <string>

// The measured quantity (16 bits). Harmonics: 0x100 + order (voltage),
// 0x200 + order (current).
enum ECharacteristicType : uint32_t {
    CT_Undefined = 0,
    CT_Voltage = 1,
    CT_Current = 2,
    CT_Frequency = 3,
    CT_THDVoltage = 4,
    CT_ActivePower = 5,
    CT_ReactivePower = 6,
    CT_ApparentPower = 7,
    CT_PowerFactor = 8,
    CT_Pst = 9,
    CT_Plt = 10,
    CT_CurrentUnbalance = 11,
    CT_VoltageUnbalance = 12,
    CT_ActiveEnergy = 13,
    CT_ActiveEnergyImport = 14,
    CT_ActiveEnergyExport = 15,
    CT_ReactiveEnergy = 16,
    CT_ReactiveEnergyInductive = 17,
    CT_ReactiveEnergyCapacitive = 18,
    CT_ApparentEnergy = 19,
    CT_Ast = 20,
    CT_Alt = 21,
    CT_THDCurrent = 22,
    CT_ActivePowerExt = 23,
    CT_ReactivePowerExt = 24,
    CT_ApparentPowerExt = 25,
    CT_PowerFactorExt = 26,
    CT_ActiveEnergyExt = 27,
    CT_ActiveEnergyImportExt = 28,
    CT_ActiveEnergyExportExt = 29,
    CT_ReactiveEnergyExt = 30,
    CT_ReactiveEnergyInductiveExt = 31,
    CT_ReactiveEnergyCapacitiveExt = 32,
    CT_ApparentEnergyExt = 33,
    CT_HarmonicVoltage = 0x100,
    CT_HarmonicVoltageNoOrder = 0x1FF,
    CT_HarmonicCurrent = 0x200,
    CT_HarmonicCurrentNoOrder = 0x2FF,
    CT_Messages = 0x8000,
    CT_SetDeviceTime = 0x8001,
    CT_ReadDeviceData = 0x8002,
};

enum EPhase : uint32_t {
    PH_None = 0,
    PH_L1N = 1,
    PH_L2N = 2,
    PH_L3N = 3,
    PH_Sum = 4,
    PH_L1L2 = 5,
    PH_L2L3 = 6,
    PH_L3L1 = 7,
    PH_N = 8,
    PH_L1 = 9,
    PH_L2 = 10,
    PH_L3 = 11,
    PH_LN = 12,
    PH_L = 13,
    PH_Undefined = 255,
};

enum EMeasurementValueType : uint32_t {
    MVT_Undefined = 0,
    MVT_Binary = 1,
    MVT_Analog = 2,
    MVT_Mean = 3,
    MVT_Minimum = 4,
    MVT_Maximum = 5,
    MVT_MeanEvent = 6,
    MVT_Interval = 7,
    MVT_ExtremeEvent = 8,
};

// Value 2 has no meaning of its own.
enum ENetworkType : uint32_t {
    NT_Unknown = 0,
    NT_SinglePhase = 1,
    NT_ThreeWire = 3,
    NT_FourWire = 4,
};

// Four bytes: characteristic type (16 bits), phase, value type. As a 32-bit
// number: value type in bits 24..31, phase in 16..23, type in 0..15; as eight
// lower-case hexadecimal digits it names the channel's files.
#pragma pack(push, 1)
struct SChannelID {
    SChannelID() = default;
    explicit SChannelID(unsigned long dw);
    SChannelID(ECharacteristicType type, EPhase phase, EMeasurementValueType valueType);

    ECharacteristicType GetCharacteristicType() const { return ECharacteristicType(m_wType); }
    EPhase GetPhase() const { return EPhase(m_bPhase); }
    EMeasurementValueType GetMeasurementValueType() const { return EMeasurementValueType(m_bValueType); }
    void SetCharacteristicType(ECharacteristicType t) { m_wType = uint16_t(t); }
    void SetPhase(EPhase p) { m_bPhase = uint8_t(p); }
    void SetMeasurementValueType(EMeasurementValueType v) { m_bValueType = uint8_t(v); }

    uint32_t GetDWORD() const;
    // The eight lower-case hexadecimal digits of GetDWORD.
    std::string GetFileNamePart() const;

    bool operator==(const SChannelID& o) const
    {
        return m_wType == o.m_wType && m_bPhase == o.m_bPhase && m_bValueType == o.m_bValueType;
    }
    bool operator!=(const SChannelID& o) const { return !(*this == o); }

    uint16_t m_wType = 0;
    uint8_t m_bPhase = 255;
    uint8_t m_bValueType = 0;
};
#pragma pack(pop)
static_assert(sizeof(SChannelID) == 4);
