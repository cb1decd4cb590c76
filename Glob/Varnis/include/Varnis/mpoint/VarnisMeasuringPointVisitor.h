#pragma once
// Text reports of a measuring point, appended line by line to the caller's array.
#include "Varnis/mpoint/VarnisMeasuringPoint.h"
#include "Varnis/records/ChannelID.h"

#include <functional>
#include <string>
#include <vector>

class CVarnisMeasuringPointVisitor {
public:
    // Every time stamp with the measuring point's and each channel's parameters.
    void VisitAndDumpContent(const CVarnisMeasuringPoint& point, std::vector<std::string>& lines) const;
    // Every time stamp with the parameters of one channel.
    void VisitAndDumpContentPerChannel(const CVarnisMeasuringPoint& point, const SChannelID& id,
                                       std::vector<std::string>& lines) const;
    // Every time stamp with the measuring point's name where one is stored.
    void VisitAndDumpOverview(const CVarnisMeasuringPoint& point, std::vector<std::string>& lines) const;

private:
    // The head lines, then per time stamp its lines and what `body` adds
    // for its map, then the closing separator.
    static void VisitTimeStamps(const CVarnisMeasuringPoint& point, bool withGuid, std::vector<std::string>& lines,
                                const std::function<void(const ChannelMap&)>& body);
};
