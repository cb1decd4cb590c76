#pragma once
// Measuring channels: one quantity of the device as the archive stores it,
// an update generator whose sender reports when new values are there; and
// channel groups that list channels which belong together.
#include "Tamro32/channel/PQIdConverterQ.h"
#include "Tamro32/quantity/GvQuantity.h"
#include "Tamro32/update/GvUpdate.h"
#include "Tamro32/value/TvRange.h"
#include "Tamro32/value/TvValue.h"

#include "Varnis/records/VarnisErrors.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace tamro {

class CArrayPQValueBufferValues;

// The group key and member number of a device quantity id: upper word
// (G * 512 + H), lower word ((P * 4 | D) * 4 + F), with G the group base, H
// the harmonic, P the phase, D the value type and F the event flag. A PNU of
// no group gives G = P = D = 0.
uint32_t fnReMapID(uint16_t pnu, uint8_t subIndex);

class TvChannel : public GvUpdateGenerator {
public:
    // Takes over the quantity; the buffer is not owned (it may be null).
    TvChannel(TvQuantity* quantity, TvRange range, const SChannelIDNetworkType& id,
              CArrayPQValueBufferValues* buffer);
    ~TvChannel() override;

    virtual TvQuantity* GetQuantity() { return m_pQuantity.get(); }
    void SetQuantity(TvQuantity* quantity) { m_pQuantity.reset(quantity); }
    virtual TvRange GetRange() { return m_Range; }
    void SetRange(const TvRange& range) { m_Range = range; }
    void SetRange(double min, double max) { m_Range = TvRange(min, max); }
    virtual std::string GetExtraQuantity() { return m_strExtraQuantity; }
    void SetExtraQuantity(const std::string& text) { m_strExtraQuantity = text; }
    long GetAverageTime() const { return m_lAverageTime; }
    void SetAverageTime(long t) { m_lAverageTime = t; }
    const SChannelIDNetworkType& GetChannelIDNetworkType() const { return m_ID; }
    CArrayPQValueBufferValues* GetArrayPQValueBufferValues() const { return m_pBuffer; }
    void SetArrayPQValueBufferValues(CArrayPQValueBufferValues* buffer) { m_pBuffer = buffer; }

    // 6 without a buffer (nothing changes); else the value becomes the last
    // value and goes into the buffer (mean types stamped one span earlier),
    // written at 100 values.
    EVarnisErrors AddValue(const TvValue& value);
    void GetLastValue(TvValue& value) const { value = m_LastValue; }

    EVarnisErrors ReportUpdateReceivedValues();
    EVarnisErrors ReportUpdateReceivedValuesFinished();

    // 1, 3 (harmonics) or 5 (energies), from the device quantity id.
    virtual unsigned long GetValueType();
    // The quantity's long name; the channel must have a quantity.
    virtual std::string Description();
    // The member number of a fnReMapID key.
    static uint16_t GetLinkID(unsigned long key);

private:
    CArrayPQValueBufferValues* m_pBuffer;
    SChannelIDNetworkType m_ID;
    TvValue m_LastValue;
    std::unique_ptr<TvQuantity> m_pQuantity;
    std::string m_strExtraQuantity;
    TvRange m_Range;
    long m_lAverageTime = 0;
};

// A channel that lists member channels (not owned) and shows the first.
class TvChnGroup : public TvChannel {
public:
    // Makes its own quantity with the given one's id and power-factor flag;
    // the given one stays with the caller.
    TvChnGroup(TvQuantity* quantity, TvRange range, const SChannelIDNetworkType& id);
    ~TvChnGroup() override = default;

    // The first channel added sets the group's range.
    void AddChn(TvChannel* channel);
    TvChannel* GetFirstChn() const { return m_Channels.empty() ? nullptr : m_Channels.front(); }
    const std::list<TvChannel*>& GetChannels() const { return m_Channels; }

    // The first channel's; "???" when empty.
    std::string GetExtraQuantity() override;
    // The first channel's; 0 when empty.
    unsigned long GetValueType() override;
    // From the archive's texts of the first channel's id.
    std::string Description() override;
    // Links every member to the evaluator, with its link id.
    void AddAllSender(GvUpdateEvaluator* evaluator);

private:
    std::list<TvChannel*> m_Channels;
};

} // namespace tamro
