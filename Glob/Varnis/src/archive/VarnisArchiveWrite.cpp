#include "Varnis/archive/VarnisArchive.h"

#include "Varnis/VarnisFile.h"
#include "Varnis/channel/VarnisChannel.h"
#include "channel/ChannelIo.h"
#include "Varnis/samples/VarnisSample.h"

#include "Util/Log.h"

#include <exception>
#include <utility>

namespace {

// Every 256 KiB of samples the active sub-archive is checked for room.
constexpr int32_t kCheckEveryBytes = 0x40000;

// The channel open for one write, under the measuring point's folder lock.
// A channel the archive holds (under its write lock) stays open when the
// write succeeded, its files' locks given up (see CVarnisHeldChannels);
// every other way out closes it, exceptions included: Close where the
// caller can be told how that went, the destructor on every other way (a
// failure there is only logged). A held channel whose files were removed or
// replaced meanwhile is closed and opened anew, as a channel not held would be.
class OpenChannel {
public:
    // `held`: the archive's held channels, or null to open and close.
    OpenChannel(CVarnisHeldChannels* held, CVarnisChannel& channel) : m_pChannel(&channel)
    {
        // No removal or clearing while the batch is under way. Without the
        // folder the files cannot be opened or found at their paths.
        const std::string& folder = channel.GetMeasuringPointPath();
        LockFolderShared(m_Folder, folder, false);
        if (held && held->Use(channel)) {
            if (held->Resume(channel)) {
                m_pHeld = held;
                return;
            }
            held->Drop(channel);
        }
        // The files opened now are those in the folder at the path.
        if (m_Folder.IsLocked() && !m_Folder.IsAt(folder))
            LockFolderShared(m_Folder, folder, true);
        if (held && held->MakeRoom()) {
            m_pHeld = held;
            m_nResult = held->Open(channel);
        } else {
            m_nResult = channel.Open();
        }
        if (m_nResult != 0)
            m_pChannel = nullptr;
    }
    ~OpenChannel()
    {
        if (!m_pChannel)
            return;
        try {
            m_pChannel->Close();
        } catch (const std::exception& e) {
            LogMsgLn("OpenChannel: '%s' not closed: %s", m_pChannel->GetFileName().c_str(), e.what());
        }
    }
    OpenChannel(const OpenChannel&) = delete;
    OpenChannel& operator=(const OpenChannel&) = delete;

    int Result() const { return m_nResult; }
    CVarnisChannel& Channel() const { return *m_pChannel; }
    // Done with the channel: the Close result of one not held (its
    // exceptions pass on), 0 for a held one, which stays open.
    int Close()
    {
        CVarnisChannel* channel = std::exchange(m_pChannel, nullptr);
        if (!m_pHeld)
            return channel->Close();
        m_pHeld->EndBatch(*channel);
        return 0;
    }

private:
    CVarnisFolderLock m_Folder; // the last to go
    CVarnisHeldChannels* m_pHeld = nullptr;
    CVarnisChannel* m_pChannel;
    int m_nResult = 0;
};

// Opens the channel of the active sub-archive around `write`.
template <class F>
EVarnisErrors WriteToActiveChannel(CVarnisArchive& archive, CVarnisHeldChannels* held, const GUID& guid,
                                   const SChannelID& id, F&& write)
{
    CVarnisChannel* channel = archive.GetActiveChannel(guid, id);
    if (!channel)
        return VARNIS_FAILED;
    OpenChannel open(held, *channel);
    if (open.Result() != 0)
        return static_cast<EVarnisErrors>(open.Result());
    const int rc = write(open.Channel());
    if (rc != 0)
        return static_cast<EVarnisErrors>(rc);
    return static_cast<EVarnisErrors>(open.Close());
}

template <class Record>
int WriteMessage(CVarnisChannel& channel, EFormatId format, const Record& record)
{
    const CPQUTCTimeStamp time = record.GetTimeStamp();
    const int rc = channel.WriteBeginSampleBinary(format, time, time);
    return rc != 0 ? rc : channel.WriteSampleData(&record, 1);
}

} // namespace

CVarnisHeldChannels* CVarnisArchive::HeldChannels()
{
    return IsLockedForWriting() && m_HeldChannels.GetMaxChannels() > 0 ? &m_HeldChannels : nullptr;
}

void CVarnisArchive::CheckRoomBeforeSample()
{
    const EVarnisErrors rc = CheckArchiveActivation();
    // Sub-archives switched or cleared: nothing stays open in them.
    if (rc != VARNIS_OK)
        m_HeldChannels.ReleaseAll();
    NotifyActivation(rc);
    m_nBytesWritten = 0;
}

int CVarnisArchive::SaveOneSample(CVarnisChannel& channel, const CVarnisSample& sample)
{
    m_nBytesWritten += static_cast<int32_t>(sample.GetSizeInBytes());
    return sample.Save(channel);
}

EVarnisErrors CVarnisArchive::SaveSamples(const GUID& guid, const SChannelID& id, const CVarnisSampleArray& samples)
{
    CVarnisChannel* channel = GetActiveChannel(guid, id);
    if (!channel)
        return VARNIS_FAILED;
    auto open = std::make_unique<OpenChannel>(HeldChannels(), *channel);
    if (open->Result() != 0)
        return static_cast<EVarnisErrors>(open->Result());
    for (long i = 0; i < samples.GetSize(); ++i) {
        const CVarnisSample* sample = samples.GetAt(i);
        if (!sample)
            continue;
        if (m_nBytesWritten > kCheckEveryBytes) {
            // After a switch the channel lies in the new active sub-archive.
            const int closed = open->Close();
            open.reset();
            if (closed != 0)
                return static_cast<EVarnisErrors>(closed);
            CheckRoomBeforeSample();
            channel = GetActiveChannel(guid, id);
            if (!channel)
                return VARNIS_FAILED;
            open = std::make_unique<OpenChannel>(HeldChannels(), *channel);
            if (open->Result() != 0)
                return static_cast<EVarnisErrors>(open->Result());
        }
        const int rc = SaveOneSample(open->Channel(), *sample);
        if (rc != 0)
            return static_cast<EVarnisErrors>(rc);
    }
    return static_cast<EVarnisErrors>(open->Close());
}

EVarnisErrors CVarnisArchive::SaveSamples(const GUID& guid, const SChannelID& id, const CVarnisSample& sample)
{
    if (m_nBytesWritten > kCheckEveryBytes)
        CheckRoomBeforeSample();
    return WriteToActiveChannel(*this, HeldChannels(), guid, id,
                                [&](CVarnisChannel& channel) { return SaveOneSample(channel, sample); });
}

EVarnisErrors CVarnisArchive::SaveMessage(const GUID& guid, const SChannelID& id, const SBinary_BYTE& record)
{
    return WriteToActiveChannel(*this, HeldChannels(), guid, id, [&](CVarnisChannel& channel) {
        return WriteMessage(channel, FID_BinaryByte, record);
    });
}

EVarnisErrors CVarnisArchive::SaveMessage(const GUID& guid, const SChannelID& id, const SBinary_Text& record)
{
    return WriteToActiveChannel(*this, HeldChannels(), guid, id, [&](CVarnisChannel& channel) {
        return WriteMessage(channel, FID_Message, record);
    });
}
