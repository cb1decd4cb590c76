/*
 * Builds the path of a measuring point's file and takes version 0 text apart. Init forms the path
 * from root, GUID and file name, then either loads an existing file through Load or makes the
 * folder for a new one. For version 0, LoadVersion0 splits the text into key and value pairs
 * without looking inside the keys; ParseParameterPath then takes such a key apart into time,
 * channel and parameter name. CreateParameterPath writes the same key form, so the two must change
 * together.
 */
#include "Varnis/mpoint/VarnisMeasuringPoint.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisFile.h"

#include "Util/Log.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::string_view kVersion0Header = "<CVarnisMeasuringPoint Version=\"0\">";
constexpr std::string_view kCount = "Count=";

// The leading hexadecimal digits of `text` (at most its whole length).
uint32_t Hex(std::string_view text)
{
    uint32_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // "1f" goes 0, 1, 1 * 16 + 15 = 31. Beyond eight digits the upper ones would be shifted
        // out.
        value = value << 4 | uint32_t(digit);
    }
    return value;
}

// Two halves of four digits each, so that the top bit is read as well.
uint32_t HexDWORD(std::string_view key, size_t at)
{
    // A character that is no digit ends only its own half: "12x4" as the upper half gives
    // 0x00120000, and the lower half is still read.
    return Hex(key.substr(at, 4)) << 16 | Hex(key.substr(at + 4, 4));
}

std::string ParameterName(long number)
{
    switch (number) {
    case CP_Unknown: return "???";
    case CP_IntervalTimeInMSec: return "IntervalTimeInMSec";
    case CP_NominalValue: return "NominalValue";
    case CP_Unit: return "Unit";
    // A number without a case gives an empty name, which ParseParameterPath passes on with
    // VARNIS_OK.
    default: return std::string();
    }
}

// The next line with its line feed ("\r\n" counts as one line feed); empty
// at the end of the text.
std::string_view NextLine(std::string_view& text, std::string& line)
{
    const size_t end = text.find('\n');
    std::string_view raw = end == std::string_view::npos ? text : text.substr(0, end + 1);
    text.remove_prefix(raw.size());
    line.assign(raw);
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n')
        line.erase(line.size() - 2, 1);
    // The raw view tells a blank line (a line feed, not empty) from the end of the text (empty),
    // so callers test it and not `line`.
    return raw;
}

} // namespace

EVarnisErrors CVarnisMeasuringPointBase::Init(const GUID& guid, const std::string& rootPath)
{
    m_strRootPath = rootPath;
    m_guid = guid;
    m_strFilePath = m_strRootPath + "/" + GUIDToString(guid) + "/" + kFileName;
    CFileStatus status;
    if (CVarnisFile::GetStatus(m_strFilePath, status))
        return Load();
    CreateFolderPath(m_strFilePath);
    CFileStatus folder;
    // Success is judged by looking at the folder afterwards, taken as the path up to its last '/'.
    if (!CVarnisFile::GetStatus(m_strFilePath.substr(0, m_strFilePath.rfind('/')), folder) ||
        !(folder.m_attribute & 0x10)) {
        LogMsgLn("CVarnisMeasuringPointBase::Init - cannot create the folder of '%s'",
                 m_strFilePath.c_str());
        return VARNIS_CANNOT_WRITE;
    }
    return VARNIS_OK;
}

std::string CVarnisMeasuringPointBase::CreateParameterPath(uint32_t time, uint32_t channel, int32_t parameter)
{
    char key[64];
    std::snprintf(key, sizeof key, "TIME%08lx_CHANNEL%08lx_PARAMETER%d", static_cast<unsigned long>(time),
                  static_cast<unsigned long>(channel), static_cast<int>(parameter));
    return key;
}

EVarnisErrors CVarnisMeasuringPointBase::ParseParameterPath(std::string_view key, uint32_t& time,
                                                            uint32_t& channel, std::string& name)
{
    // The size test must come first, as substr throws when it starts beyond the end. The 38 is 4 +
    // 8 + 8 + 8 + 10, for example "TIME0000000a_CHANNEL00000001_PARAMETER" before the number.
    if (key.size() < 38 || key.substr(0, 4) != "TIME" || key.substr(12, 8) != "_CHANNEL" ||
        key.substr(28, 10) != "_PARAMETER")
        return VARNIS_INVALID;
    time = HexDWORD(key, 4);
    channel = HexDWORD(key, 20);
    // strtol needs a terminated string, which a view does not promise.
    const std::string number(key.substr(38));
    name = ParameterName(std::strtol(number.c_str(), nullptr, 10));
    return VARNIS_OK;
}

EVarnisErrors CVarnisMeasuringPointBase::LoadVersion0(std::string_view text,
                                                      std::map<std::string, std::string>& pairs,
                                                      std::string& fault)
{
    std::string line;
    if (NextLine(text, line).empty() || line.compare(0, kVersion0Header.size(), kVersion0Header) != 0) {
        fault = "line 1 is not the header of version 0";
        return VARNIS_UNKNOWN_CONTENT;
    }
    if (NextLine(text, line).empty() || line.compare(0, kCount.size(), kCount) != 0) {
        fault = "line 2 does not begin with 'Count='";
        return VARNIS_UNKNOWN_CONTENT;
    }
    const long count = std::strtol(line.c_str() + kCount.size(), nullptr, 10);
    // The file may hold fewer lines than it counts: reading ends with the text.
    for (long i = 0; i < count && !NextLine(text, line).empty(); ++i) {
        const size_t equal = line.find('=');
        if (equal == std::string::npos) {
            fault = "line " + std::to_string(i + 3) + " has no '='";
            return VARNIS_UNKNOWN_CONTENT;
        }
        // `line` still ends in its line feed, so "key=" is skipped only as an unterminated last
        // line.
        if (equal == 0 || equal + 1 == line.size())
            continue;
        // The first '=' splits, so a value may hold more of them. A key that comes twice keeps its
        // later value.
        pairs[line.substr(0, equal)] = line.substr(equal + 1);
    }
    return VARNIS_OK;
}
