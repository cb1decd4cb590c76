// The measuring point's channels in its folder.
#include "Varnis/mpoint/VarnisMeasuringPoint.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/records/VarnisErrors.h"

#include <cctype>

namespace {

// The channel id a samples file's name "%08lx.sam" (any case) gives.
bool ChannelIdOf(std::string name, unsigned long& id)
{
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.size() != 12 || name.compare(8, 4, ".sam") != 0)
        return false;
    id = 0;
    for (size_t i = 0; i < 8; ++i) {
        const char c = name[i];
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        id = id << 4 | static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return true;
}

} // namespace

void CVarnisMeasuringPoint::GetLastTimeStampFromChannels(CPQUTCTimeStamp& time)
{
    const std::string folder = m_strRootPath + "/" + GUIDToString(m_guid);
    std::vector<std::string> files;
    FindFiles(folder, files, "*.sam", true);
    for (const std::string& path : files) {
        unsigned long id = 0;
        if (path.compare(0, folder.size() + 1, folder + "/") != 0 ||
            !ChannelIdOf(path.substr(folder.size() + 1), id))
            continue;
        CVarnisChannel channel;
        channel.Init(m_strRootPath, m_guid, SChannelID(id), std::string(), 0, 0, 0, 0);
        // The latest end of any block: blocks need not be in time order.
        CPQUTCTimeStamp start = CPQUTCTimeStamp::InvalidTS(), end = start;
        if (channel.GetTimeRange(start, end) != VARNIS_OK)
            end = CPQUTCTimeStamp::CreateUTCTimeStamp1970();
        // A channel whose blocks carry no times gives the invalid stamp, which
        // would order after every time.
        if (!end.IsInvalidTS() && end > time)
            time = end;
    }
}
