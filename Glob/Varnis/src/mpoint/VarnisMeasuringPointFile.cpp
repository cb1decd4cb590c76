// "ConfData.Inf": recognising the version, the readers of versions 0, 1 and
// 2, and the writer of version 2.
#include "Varnis/mpoint/VarnisMeasuringPoint.h"

#include "Varnis/VarnisException.h"
#include "Varnis/VarnisFile.h"
#include "Varnis/xml/UxXMLDOM.h"
#include "mpoint/ByteCursor.h"
#include "mpoint/FileStatus.h"

#include "Util/Log.h"
#include "platform/sys/Encoding.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::string_view kHeader = "<CVarnisMeasuringPoint Version=\"";
// Must equal the length of kHeader: ReadContent reads this many bytes and compares them with the
// whole of it.
constexpr size_t kHeaderSize = 32;
constexpr size_t kVersion2Body = 36; // behind "<CVarnisMeasuringPoint Version="2"/>"
// Written behind the last entry. ReadVersion2 goes by the count of entries and does not look for
// it.
constexpr std::string_view kEnd = "END_OF_FILE";
// The smallest entry, channel record and parameter record: two 32-bit numbers.
constexpr size_t kMinRecord = 8;

// Names and values are Windows-1252 in files of version 0 and 2 and UTF-8 in memory.
constexpr auto kCodepage = sys::Codepage::Windows1252;

// The whole content of an open file; its size is the one the open file has.
std::string ReadAll(CVarnisFile& file, int64_t size)
{
    // A negative size is taken as 0, as the cast would turn it into a huge length.
    std::string content(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    size_t done = 0;
    while (done < content.size()) {
        // A single read is limited to 1 << 30 bytes, so that the length fits the 32-bit argument;
        // larger files take several rounds.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(content.size() - done, 1u << 30));
        const uint32_t got = file.Read(content.data() + done, n);
        if (got == 0)
            break; // shorter than its status said: what there is
        done += got;
    }
    content.resize(done);
    return content;
}

// A count of records that the bytes left cannot hold.
bool Overclaims(int32_t count, const varnis::ByteCursor& file)
{
    // With 20 bytes left, 20 / 8 = 2 records fit, so a count of 3 is refused before any is read.
    // Callers reject negative counts first, since the cast would make them huge.
    return static_cast<uint64_t>(count) > file.Left() / kMinRecord;
}

// What the file claims beyond what it holds, for the log.
std::string Overclaimed(int32_t count, const char* what, const varnis::ByteCursor& file)
{
    // The count has just been read, so it began four bytes before the present position.
    return std::to_string(count) + " " + what + " at byte " + std::to_string(file.Position() - 4) +
           " are more than the " + std::to_string(file.Left()) + " bytes left can hold";
}

// A version character as the log shows it.
std::string Quoted(char c)
{
    // Without this cast a char above 0x7F could be negative and print as a longer number.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F)
        return std::string("'") + c + "'";
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", unsigned{u});
    return text;
}

// As "%d" reads it: leading blanks, a sign and digits; the low 32 bits of
// the number.
bool ScanDecimal(const std::string& text, int32_t& value)
{
    const char* begin = text.c_str();
    while (*begin == ' ' || (*begin >= '\t' && *begin <= '\r'))
        ++begin;
    // The comparison adds 1 for a sign and 0 otherwise.
    const char* digits = begin + (*begin == '+' || *begin == '-');
    // strtoll gives 0 for text without a number, so a digit is demanded first to tell that from a
    // real 0. Text behind the digits is ignored.
    if (*digits < '0' || *digits > '9')
        return false;
    // "4294967295" becomes -1 here; the callers cast it back to uint32_t and get 4294967295 again.
    value = static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(begin, nullptr, 10)));
    return true;
}

bool ChildElement(const CUx_XMLDOMNode& parent, int32_t index, const char* name, CUx_XMLDOMNode& child)
{
    // `child` may have been set even when the result is false, so callers must not use it then.
    std::string childName;
    return parent.GetChild(index, child) == S_OK && child.GetName(childName) == S_OK && childName == name;
}

// The number of children of `node`; 0 when it has none or is not an element.
int32_t Children(const CUx_XMLDOMNode& node)
{
    int32_t count = 0;
    return node.GetChildCount(count) == S_OK ? count : 0;
}

// A count or length in the file's 32-bit fields; the file stores counts as
// signed numbers.
bool Fits(size_t n)
{
    return n <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
}

} // namespace

// Reads the file if its status differs from the one last read. A missing file is no error, and the
// sets in memory stay as they are.
EVarnisErrors CVarnisMeasuringPoint::Load()
{
    FileStatus now;
    if (!varnis::StatusOfPath(m_strFilePath, now)) {
        m_bDamaged = false;
        return VARNIS_OK;
    }
    // An unchanged file is not read again, and the damage mark from the last reading stays in
    // force.
    if (now == m_fileStatus)
        return VARNIS_OK;
    CVarnisFile file;
    if (!file.Open(m_strFilePath, CFile::modeRead)) {
        LogMsgLn("CVarnisMeasuringPoint::Load - cannot open '%s'", m_strFilePath.c_str());
        return VARNIS_CANNOT_READ;
    }
    // The status of what is read, so that a change after this point is seen.
    varnis::StatusOfFile(file.GetHandle(), m_fileStatus);
    const std::string content = ReadAll(file, m_fileStatus.size);
    file.Close();

    // Fault keeps the first text it is given, so one left from an earlier reading would hide the
    // new one.
    m_strFault.clear();
    const EVarnisErrors rc = ReadContent(content);
    // Only these two results mean damaged content. Failing to open the file, here or as XML,
    // leaves it unmarked.
    m_bDamaged = rc == VARNIS_SHORT_READ || rc == VARNIS_UNKNOWN_CONTENT;
    if (m_bDamaged) {
        const size_t kept = m_arrTimeStamps.size();
        ReportDamagedFile("'" + m_strFilePath + "': " + m_strFault + ", " +
                          (kept == 0   ? std::string("no parameter set is read")
                           : kept == 1 ? std::string("the parameter set before it is kept")
                                       : std::to_string(kept) + " parameter sets before it are kept"));
    }
    return rc;
}

// Checks the common beginning and hands over by the version character. Versions 0 and 1 get the
// whole content, while version 2 starts behind its header, which has a fixed length.
EVarnisErrors CVarnisMeasuringPoint::ReadContent(const std::string& content)
{
    if (content.empty())
        return Fault(VARNIS_UNKNOWN_CONTENT, "the file is empty");
    varnis::ByteCursor cursor(content);
    std::string header;
    if (ReadString(cursor, kHeaderSize, header) != VARNIS_OK || header != kHeader)
        return Fault(VARNIS_UNKNOWN_CONTENT, "it does not begin with '" + std::string(kHeader) + "'");
    std::string_view version;
    if (!cursor.ReadBytes(1, version))
        return Fault(VARNIS_UNKNOWN_CONTENT, "it ends before its version");
    switch (version[0]) {
    case '0':
        return ReadVersion0(content);
    case '1':
        return ReadVersion1(content);
    case '2': {
        varnis::ByteCursor body(content, kVersion2Body);
        return ReadVersion2(body);
    }
    default:
        return Fault(VARNIS_UNKNOWN_CONTENT, "version " + Quoted(version[0]) + " is unknown");
    }
}

// Stores the reason for the log and returns `rc`, so that a reader can report and leave in one
// statement. The first reason stays, being the one closest to the damage.
EVarnisErrors CVarnisMeasuringPoint::Fault(EVarnisErrors rc, const std::string& text)
{
    if (m_strFault.empty())
        m_strFault = text;
    return rc;
}

EVarnisErrors CVarnisMeasuringPoint::ReadString(varnis::ByteCursor& file, uint32_t count, std::string& text)
{
    std::string_view bytes;
    if (!file.ReadBytes(count, bytes))
        return VARNIS_SHORT_READ;
    // The text ends at the first zero byte, but all `count` bytes are consumed: five bytes "ab",
    // zero, "cd" give "ab" and the next field follows "cd".
    text.assign(bytes.substr(0, bytes.find('\0')));
    return VARNIS_OK;
}

// Reads the count of entries, then for each a time, a count of channels and the channels. Entries
// read before a fault stay in the arrays, which is what Load reports as kept.
EVarnisErrors CVarnisMeasuringPoint::ReadVersion2(varnis::ByteCursor& file)
{
    uint32_t entries = 0;
    if (!file.ReadU32(entries))
        return VARNIS_OK; // a missing count reads as none
    const auto n = static_cast<int32_t>(entries);
    if (n < 0)
        return Fault(VARNIS_UNKNOWN_CONTENT, "the count of parameter sets is negative (" + std::to_string(n) + ")");
    for (int32_t i = 0; i < n; ++i) {
        // Ending exactly between two entries is accepted, whereas ending inside one is a short
        // read.
        if (file.Left() == 0)
            return VARNIS_OK; // ended early between two entries
        const std::string where = "parameter set " + std::to_string(i);
        uint32_t time = 0, channels = 0;
        if (!file.ReadU32(time) || !file.ReadU32(channels))
            return Fault(VARNIS_SHORT_READ, where + " is cut off at byte " + std::to_string(file.Position()));
        const auto count = static_cast<int32_t>(channels);
        if (count < 0)
            return Fault(VARNIS_UNKNOWN_CONTENT,
                         where + " has a negative count of channels (" + std::to_string(count) + ")");
        // An entry without channels is dropped together with its time.
        if (count == 0)
            continue;
        // Filled apart from the arrays, so that a set cut off in the middle leaves nothing behind.
        auto map = std::make_unique<ChannelMap>();
        if (EVarnisErrors rc = ReadVersion2(file, count, *map); rc != VARNIS_OK) {
            // Each level puts its place in front, giving "parameter set 2: channel 0: parameter 1
            // is cut off at byte 90".
            m_strFault = where + ": " + m_strFault;
            return rc;
        }
        // The look-up by time needs them ascending: an entry out of order goes.
        if (!m_arrTimeStamps.empty() && time <= m_arrTimeStamps.back()) {
            // Of the times 100, 300, 200, 400 only 200 is left out. Its content had to be read all
            // the same to bring the cursor to the next entry.
            ReportDamagedFile("'" + m_strFilePath + "': parameter set " + std::to_string(i) + " of " +
                              std::to_string(time) + " s is not later than the one before (" +
                              std::to_string(m_arrTimeStamps.back()) + " s), left out");
            continue;
        }
        // Time and map share one index in the two arrays, so they must be added and removed
        // together.
        m_arrTimeStamps.push_back(time);
        m_arrChannelMaps.push_back(std::move(map));
    }
    return VARNIS_OK;
}

EVarnisErrors CVarnisMeasuringPoint::ReadVersion2(varnis::ByteCursor& file, int32_t count, ChannelMap& map)
{
    if (Overclaims(count, file))
        return Fault(VARNIS_SHORT_READ, Overclaimed(count, "channels", file));
    for (int32_t i = 0; i < count; ++i) {
        const std::string where = "channel " + std::to_string(i);
        uint32_t id = 0, parameters = 0;
        if (!file.ReadU32(id) || !file.ReadU32(parameters))
            return Fault(VARNIS_SHORT_READ, where + " is cut off at byte " + std::to_string(file.Position()));
        const auto n = static_cast<int32_t>(parameters);
        if (n < 0)
            return Fault(VARNIS_UNKNOWN_CONTENT,
                         where + " has a negative count of parameters (" + std::to_string(n) + ")");
        // A channel without parameters does not appear in the map.
        if (n == 0)
            continue;
        ParameterMap params;
        if (EVarnisErrors rc = ReadVersion2(file, n, params); rc != VARNIS_OK) {
            m_strFault = where + ": " + m_strFault;
            return rc;
        }
        // A channel id that comes twice keeps the parameters of the later record alone; the two
        // are not merged.
        map[id] = std::move(params);
    }
    return VARNIS_OK;
}

EVarnisErrors CVarnisMeasuringPoint::ReadVersion2(varnis::ByteCursor& file, int32_t count, ParameterMap& map)
{
    if (Overclaims(count, file))
        return Fault(VARNIS_SHORT_READ, Overclaimed(count, "parameters", file));
    for (int32_t i = 0; i < count; ++i) {
        std::string name, value;
        // Name and value have the same form, a 32-bit length followed by that many bytes.
        for (std::string* text : {&name, &value}) {
            // Remembered before the length is read, so that the log points at the length field
            // itself.
            const size_t at = file.Position();
            uint32_t length = 0;
            if (!file.ReadU32(length))
                return Fault(VARNIS_SHORT_READ,
                             "parameter " + std::to_string(i) + " is cut off at byte " + std::to_string(at));
            if (ReadString(file, length, *text) != VARNIS_OK)
                return Fault(VARNIS_SHORT_READ, "parameter " + std::to_string(i) + ": the length " +
                                                    std::to_string(length) + " at byte " + std::to_string(at) +
                                                    " runs past the end of the file");
        }
        map[sys::ToUtf8(name, kCodepage)] = sys::ToUtf8(value, kCodepage);
    }
    return VARNIS_OK;
}

// Opens the file a second time as XML by its path; `content` is needed only if the root turns out
// to be version 0. Here the root's attribute decides, not the character seen in ReadContent.
EVarnisErrors CVarnisMeasuringPoint::ReadVersion1(std::string_view content)
{
    CUx_XMLDOMDocument doc;
    if (doc.Open(m_strFilePath) != S_OK)
        return VARNIS_CANNOT_READ;
    CUx_XMLDOMNode document;
    doc.GetDocumentNode(document);
    // Children are visited from last to first, and the loop goes on after a match, so every root
    // of this name is read.
    for (int32_t i = Children(document) - 1; i >= 0; --i) {
        CUx_XMLDOMNode root;
        if (!ChildElement(document, i, "CVarnisMeasuringPoint", root))
            continue;
        std::string version;
        root.GetAttribute("Version", version);
        if (version == "0") {
            doc.Close();
            return ReadVersion0(content);
        }
        if (version != "1") {
            doc.Close();
            return Fault(VARNIS_UNKNOWN_CONTENT, "its XML root has the version '" + version + "'");
        }
        ReadTimes(root);
    }
    doc.Close();
    return VARNIS_OK;
}

void CVarnisMeasuringPoint::ReadTimes(const CUx_XMLDOMNode& root)
{
    const int32_t count = Children(root);
    for (int32_t i = 0; i < count; ++i) {
        CUx_XMLDOMNode element;
        std::string text;
        int32_t start = 0;
        if (!ChildElement(root, i, "TimeStamp", element) || element.GetAttribute("StartTime", text) != S_OK ||
            !ScanDecimal(text, start))
            continue;
        ChannelMap map;
        // Parameters directly below the time stamp belong to channel 0; ReadChannel adds those
        // standing below a channel element.
        ReadParameter(element, 0, map);
        ReadChannel(element, map);
        CVarnisParameterSet set(&map, nullptr, CPQUTCTimeStamp::InvalidTS());
        InsertParameterSet(set, SVarnisTimeStampInMsec(static_cast<uint32_t>(start), 0).GetUTCTimeStamp());
    }
}

void CVarnisMeasuringPoint::ReadChannel(const CUx_XMLDOMNode& timeStamp, ChannelMap& map)
{
    const int32_t count = Children(timeStamp);
    for (int32_t i = 0; i < count; ++i) {
        CUx_XMLDOMNode element;
        std::string text;
        int32_t id = 0;
        // The id is decimal here, unlike the hexadecimal one in version 0 keys. Elements without a
        // readable id are passed over.
        if (ChildElement(timeStamp, i, "Channel", element) && element.GetAttribute("ChannelID", text) == S_OK &&
            ScanDecimal(text, id))
            ReadParameter(element, static_cast<uint32_t>(id), map);
    }
}

void CVarnisMeasuringPoint::ReadParameter(const CUx_XMLDOMNode& parent, uint32_t channel, ChannelMap& map)
{
    const int32_t count = Children(parent);
    for (int32_t i = 0; i < count; ++i) {
        CUx_XMLDOMNode element;
        std::string name;
        if (!ChildElement(parent, i, "Parameter", element) || element.GetAttribute("ParameterId", name) != S_OK ||
            name.empty())
            continue;
        const int32_t values = Children(element);
        for (int32_t k = 0; k < values; ++k) {
            CUx_XMLDOMNode value;
            std::string type, text;
            if (element.GetChild(k, value) != S_OK)
                continue;
            value.GetName(type);
            value.GetText(text);
            // The value is kept as text with its element as tags: an element "Float" holding 1.5
            // gives "<Float>1.5</Float>". Of several children the last one stays.
            map[channel][name] = "<" + type + ">" + text + "</" + type + ">";
        }
    }
}

EVarnisErrors CVarnisMeasuringPoint::ReadVersion0(std::string_view content)
{
    std::map<std::string, std::string> pairs;
    std::string fault;
    // The converted text lives only until this statement ends; the pairs hold copies of their own.
    if (EVarnisErrors rc = LoadVersion0(sys::ToUtf8(content, kCodepage), pairs, fault); rc != VARNIS_OK)
        return Fault(rc, "version 0: " + fault);
    for (const auto& [key, raw] : pairs) {
        uint32_t time = 0, channel = 0;
        std::string name;
        // Lines whose key has another form are skipped without a fault.
        if (ParseParameterPath(key, time, channel, name) != VARNIS_OK)
            continue;
        // The assignment below needs a channel map for this time, so an empty set is inserted when
        // the second is first met.
        if (std::find(m_arrTimeStamps.begin(), m_arrTimeStamps.end(), time) == m_arrTimeStamps.end()) {
            ChannelMap empty;
            CVarnisParameterSet set(&empty, nullptr, CPQUTCTimeStamp::InvalidTS());
            InsertParameterSet(set, SVarnisTimeStampInMsec(time, 0).GetUTCTimeStamp());
        }
        // The closing tag ends the value; the line feed behind it goes.
        std::string value;
        // For "<Float>1.5</Float>" and a line feed, the cut falls behind the second '>'. Without a
        // closing tag the parameter is stored with an empty value.
        const size_t close = raw.find("</");
        const size_t end = close == std::string::npos ? close : raw.find('>', close);
        if (end != std::string::npos)
            value = raw.substr(0, end + 1);
        (*FindChannelMap(time, true))[channel][name] = value;
    }
    return VARNIS_OK;
}

EVarnisErrors CVarnisMeasuringPoint::Save()
{
    std::string content;
    // The content is built completely before the file is touched, so a failure here leaves the old
    // file as it was.
    if (EVarnisErrors rc = SaveVersion2(content); rc != VARNIS_OK)
        return rc;
    try {
        ReplaceFileAtomically(m_strFilePath, content);
    } catch (const CVarnisException&) {
        LogMsgLn("CVarnisMeasuringPoint::Save - cannot write '%s'", m_strFilePath.c_str());
        return VARNIS_CANNOT_WRITE;
    }
    // Taking the new status keeps the next Load from reading back what was just written.
    varnis::StatusOfPath(m_strFilePath, m_fileStatus);
    m_bDamaged = false;
    return VARNIS_OK;
}

EVarnisErrors CVarnisMeasuringPoint::SaveVersion2(std::string& file)
{
    const size_t n = m_arrTimeStamps.size();
    // If the last two sets are equal, the later one is removed from memory as well as from the
    // file. Equal neighbours further back stay.
    if (n >= 2 && m_arrChannelMaps[n - 1] && m_arrChannelMaps[n - 2] &&
        IsEqual(m_arrChannelMaps[n - 1].get(), m_arrChannelMaps[n - 2].get())) {
        m_arrTimeStamps.pop_back();
        m_arrChannelMaps.pop_back();
    }
    if (!Fits(m_arrTimeStamps.size()))
        return VARNIS_CANNOT_WRITE;
    char header[40];
    // Must come to 36 characters, the offset kVersion2Body at which reading starts; with the
    // terminator 37 of the 40 bytes are used.
    std::snprintf(header, sizeof header, "<CVarnisMeasuringPoint Version=\"%d\"/>", 2);
    file = header;
    varnis::AppendU32(file, static_cast<uint32_t>(m_arrTimeStamps.size()));
    for (size_t i = 0; i < m_arrTimeStamps.size(); ++i) {
        varnis::AppendU32(file, m_arrTimeStamps[i]);
        if (EVarnisErrors rc = SaveVersion2(file, m_arrChannelMaps[i].get()); rc != VARNIS_OK)
            return rc;
    }
    file.append(kEnd);
    return VARNIS_OK;
}

EVarnisErrors CVarnisMeasuringPoint::SaveVersion2(std::string& file, const ChannelMap* map)
{
    if (!map) {
        // A missing map is written as zero channels, so the reader will drop the entry and its
        // time.
        varnis::AppendU32(file, 0);
        return VARNIS_OK;
    }
    if (!Fits(map->size()))
        return VARNIS_CANNOT_WRITE;
    varnis::AppendU32(file, static_cast<uint32_t>(map->size()));
    for (const auto& [id, params] : *map) {
        varnis::AppendU32(file, id);
        if (EVarnisErrors rc = SaveVersion2(file, params); rc != VARNIS_OK)
            return rc;
    }
    return VARNIS_OK;
}

EVarnisErrors CVarnisMeasuringPoint::SaveVersion2(std::string& file, const ParameterMap& map)
{
    if (!Fits(map.size()))
        return VARNIS_CANNOT_WRITE;
    varnis::AppendU32(file, static_cast<uint32_t>(map.size()));
    for (const auto& [name, value] : map) {
        // The length written is that of the converted text: an "é" takes two bytes in UTF-8 but
        // one in the file.
        for (const std::string& text : {sys::FromUtf8(name, kCodepage), sys::FromUtf8(value, kCodepage)}) {
            if (!Fits(text.size()))
                return VARNIS_CANNOT_WRITE;
            varnis::AppendU32(file, static_cast<uint32_t>(text.size()));
            file.append(text);
        }
    }
    return VARNIS_OK;
}
