#pragma once
// One measuring point in one sub-archive folder: its parameter sets over
// time, kept in the folder "<root>/<GUID>" in the file "ConfData.Inf".
//
// The file is read in any of its three forms (0: "key=value" lines, 1: XML,
// 2: binary behind a one-line header) and always written in form 2, as a
// whole new file that replaces the old one in one step. A changed file is
// noticed by its size, its modification time in nanoseconds and its inode.
#include "Varnis/GUID.h"
#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/params/VarnisParameterSet.h"
#include "Varnis/records/VarnisErrors.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CUx_XMLDOMNode;

namespace varnis {
class ByteCursor;
}

// The version 0 parameter numbers of channels.
enum EChannelParameter : int32_t {
    CP_Unknown = 0,          // "???"
    CP_IntervalTimeInMSec = 1,
    CP_NominalValue = 2,
    CP_Unit = 3,
};

class CVarnisMeasuringPointBase {
public:
    static constexpr const char* kFileName = "ConfData.Inf";

    CVarnisMeasuringPointBase() = default;
    virtual ~CVarnisMeasuringPointBase() = default;
    CVarnisMeasuringPointBase(const CVarnisMeasuringPointBase&) = delete;
    CVarnisMeasuringPointBase& operator=(const CVarnisMeasuringPointBase&) = delete;

    const GUID& GetGUID() const { return m_guid; }
    const std::string& GetRootPath() const { return m_strRootPath; }
    const std::string& GetFilePath() const { return m_strFilePath; }

    // Stores both and forms the file path; loads an existing file, or
    // creates the measuring point's folder (265 when it cannot be made).
    virtual EVarnisErrors Init(const GUID& guid, const std::string& rootPath);
    virtual EVarnisErrors Load() = 0;
    virtual EVarnisErrors Save() = 0;

protected:
    // "TIME%08lx_CHANNEL%08lx_PARAMETER%d".
    static std::string CreateParameterPath(uint32_t time, uint32_t channel, int32_t parameter);
    // 0, or 278 when the key does not have the fixed form.
    static EVarnisErrors ParseParameterPath(std::string_view key, uint32_t& time, uint32_t& channel,
                                            std::string& name);
    // The pairs of a version 0 file's text, as they stand in the lines; 264
    // for a wrong header or "Count=" line, or a line without "=" (`fault`
    // then says which).
    static EVarnisErrors LoadVersion0(std::string_view text, std::map<std::string, std::string>& pairs,
                                      std::string& fault);

    std::string m_strRootPath;
    GUID m_guid = GetNullGUID();
    std::string m_strFilePath;
};

class CVarnisMeasuringPoint : public CVarnisMeasuringPointBase, public IVarnisParameterSetChain {
public:
    ~CVarnisMeasuringPoint() override;

    // 273 when the file is gone (the sets are kept); 0 when it is unchanged
    // or was loaded again.
    EVarnisErrors Refresh();
    // The file's last load stopped at content it could not read (logged as
    // a damaged file); what came before it is held.
    bool IsDamaged() const { return m_bDamaged; }
    void Clear();
    // Stores the values of `set` that differ from those in force one second
    // earlier, at `time`; nothing for the invalid set. Does not write the file.
    void InsertParameterSet(CVarnisParameterSet& set, const CPQUTCTimeStamp& time);
    // A handle onto the set in force at `time`; the invalid set before the
    // first time stamp.
    CVarnisParameterSet GetParameterSet(const CPQUTCTimeStamp& time) override;
    // Every stored set merged in time order, owning its map; time of
    // validity the newest time stamp.
    CVarnisParameterSet GetCompleteParameterSet();
    // The map in force at `seconds`, or null.
    ChannelMap* GetChannelMap(uint32_t seconds);
    const std::vector<uint32_t>& GetTimeStampArray() const { return m_arrTimeStamps; }
    // Raises `time` to the latest block end of the measuring point's
    // channels in this folder ("<root>/<GUID>/<channel id>.Sam").
    void GetLastTimeStampFromChannels(CPQUTCTimeStamp& time);
    // In the computer's local zone ("localtime").
    CPQLocalTimeStamp GetLocalDateTime(const CPQUTCTimeStamp& time) const;
    void CopyLastSetOfParameterFrom(CVarnisMeasuringPoint& other);

    EVarnisErrors Save() override;

    // Size, modification time and inode of the file at the last load or save.
    struct FileStatus {
        int64_t size = 0;
        int64_t mtimeSec = 0;
        int64_t mtimeNsec = 0;
        uint64_t inode = 0;
        bool operator==(const FileStatus&) const = default;
    };

protected:
    friend class CVarnisArchive;
    friend class CVarnisArchiveLists;
    friend class CVarnisMeasuringPointVisitor;
    CVarnisMeasuringPoint() = default;

    EVarnisErrors Init(const GUID& guid, const std::string& rootPath) override;
    EVarnisErrors Load() override;

    ChannelMap* FindChannelMap(uint32_t seconds, bool create);
    static int IsEqual(const ChannelMap* a, const ChannelMap* b);
    static int IsEqual(const ParameterMap& a, const ParameterMap& b);
    void GetArrayOfParameterNames(std::vector<std::string>& names) const;

    // Readers of the three file forms; `content` is the whole file.
    EVarnisErrors ReadVersion0(std::string_view content);
    EVarnisErrors ReadVersion1(std::string_view content);
    EVarnisErrors ReadVersion2(varnis::ByteCursor& file);
    EVarnisErrors ReadVersion2(varnis::ByteCursor& file, int32_t count, ChannelMap& map);
    EVarnisErrors ReadVersion2(varnis::ByteCursor& file, int32_t count, ParameterMap& map);
    void ReadTimes(const CUx_XMLDOMNode& root);
    void ReadChannel(const CUx_XMLDOMNode& timeStamp, ChannelMap& map);
    void ReadParameter(const CUx_XMLDOMNode& parent, uint32_t channel, ChannelMap& map);
    // `count` bytes, as text up to the first zero byte; 263 when fewer are left.
    static EVarnisErrors ReadString(varnis::ByteCursor& file, uint32_t count, std::string& text);
    // Recognises the version and runs its reader on the whole file.
    EVarnisErrors ReadContent(const std::string& content);
    // Keeps `text` as the reason of a failed read, unless one is kept; `rc`.
    EVarnisErrors Fault(EVarnisErrors rc, const std::string& text);
    // The whole version 2 form; drops a newest map equal to the one before it.
    EVarnisErrors SaveVersion2(std::string& file);
    static EVarnisErrors SaveVersion2(std::string& file, const ChannelMap* map);
    static EVarnisErrors SaveVersion2(std::string& file, const ParameterMap& map);

    std::vector<uint32_t> m_arrTimeStamps;
    std::vector<std::unique_ptr<ChannelMap>> m_arrChannelMaps;
    FileStatus m_fileStatus;
    bool m_bDamaged = false;
    std::string m_strFault; // why the last load stopped
};
