#pragma once
// One device file carried between the PC and the device over an ASCII link.
// A send goes as numbered blocks in segments ("XF" header, "XD" blocks, "XE"
// end, answered by "a00000"); a receive asks for the file ("XS") and fetches
// it block by block ("XR") until the device reports its end ("xE0000").
#include "KorQDev/connection/FiletransferSegments.h"
#include "KorQDev/connection/KorQFileKind.h"
#include "KorQDev/connection/TransferProgress.h"

#include "Comm/CommRes.h"
#include "Util/File.h"
#include "Util/GlbMem.h"
#include "Util/StackCS.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class CKorQDevConnection;

namespace kordev {

// The largest file the 7-digit total length field can announce.
inline constexpr uint32_t kMaxFileLength = 9999999;
// The device address that accepts answers from any address.
inline constexpr uint8_t kAnyAddress = 255;

// The result codes of the device component that a transfer raises.
inline constexpr uint32_t kErrAnswerLength = 0x40006;
inline constexpr uint32_t kErrAnswerKind = 0x40007;
inline constexpr uint32_t kErrOtherAddress = 0x40008;
inline constexpr uint32_t kErrRecordLength = 0x4000C;
inline constexpr uint32_t kErrEndAnswer = 0x4000F;

// Data bytes per block of a send: the block size less 30, made even.
uint16_t BlockDataSize(uint16_t blockSize);

// Compacts an INI text for the device, piece by piece: LF, CR LF and CR
// each end a line, which the device gets as CR; tabs and blanks go; a
// comment (";" up to its line end) goes, but the end of a line with a value
// stays; line ends at the very start go.
class IniCompactor {
public:
    void Feed(std::string_view piece);
    const std::string& Text() const { return m_Text; }

private:
    std::string m_Text;
    bool m_InComment = false;
    // The last byte fed was a carriage return (a line feed behind it ends
    // no further line).
    bool m_AfterCR = false;
};
std::string CompactIniText(std::string_view text);

// Firmware for the device: every byte but STX, ETX, CR, LF and blank.
void StripFirmware(std::string_view piece, std::string& out);

} // namespace kordev

class KorvalFile {
public:
    KorvalFile() = default;
    KorvalFile(const KorvalFile&) = delete;
    KorvalFile& operator=(const KorvalFile&) = delete;

    // Sets the transfer up; with a `source` it becomes a send and the source
    // is prepared from its start. 2 for a block size (low 16 bits) outside
    // 255 to 1024, a kind outside 0 to 4, a mode outside 0 to 2, kind 3 as a
    // source or prepared data beyond 9,999,999 bytes.
    uint32_t Init(int kind, uint8_t address, CFile* source, kordev::TransferProgress* progress,
                  uint32_t requestTimeoutMs, uint32_t endTimeoutMs, int mode, uint32_t blockSize,
                  CCriticalSection* recordLock, CGlbMem* recordBuffer);
    // Reserves the connection and runs the send or the receive. A receive
    // moves the file into `received` when given.
    uint32_t Transfer(CKorQDevConnection& connection, CGlbMem* received = nullptr);

    // Bytes delivered by the last receive (0 after a failure but of kind 3).
    uint32_t GetReceivedLength() const { return m_RcvdLength; }
    // Length of the prepared data of a send.
    uint32_t GetTotalLength() const { return m_TotalLength; }
    size_t GetSegmentCount() const { return m_Segments.size(); }
    const FiletransferSegments* GetSegment(uint16_t segment) const;

private:
    uint32_t Prepare(CFile& source);
    uint32_t Segment(std::string_view data);
    uint32_t Send(CKorQDevConnection& connection);
    uint32_t Receive(CKorQDevConnection& connection, CGlbMem* received);
    // The receive's first answer: the header, or the end of an empty file.
    uint32_t ReadHeader(const CommResTp& answer, bool& empty);
    // One block of a receive; `end` when the device reported the end.
    uint32_t ReadBlock(CKorQDevConnection& connection, const CommResTp& answer, CGlbMem& collected, bool& end);
    // The kind and mode characters of the header objects: "kk" and "A" or "B".
    std::string KindAndMode() const;
    bool AddressDiffers(const CommResTp& answer) const;

    uint32_t m_RcvdLength = 0;
    int m_Kind = -1;
    bool m_Sending = false;
    std::map<uint16_t, std::unique_ptr<FiletransferSegments>> m_Segments;
    uint32_t m_TotalLength = 0;
    // The total length the device announced for a receive.
    uint32_t m_Announced = 0;
    bool m_Firmware = false;
    uint32_t m_RequestTimeout = 0;
    uint32_t m_EndTimeout = 0;
    uint8_t m_Address = 0;
    uint16_t m_BlockSize = 512;
    kordev::TransferProgress* m_pProgress = nullptr;
    CCriticalSection* m_pRecordLock = nullptr;
    CGlbMem* m_pRecordBuffer = nullptr;
};
