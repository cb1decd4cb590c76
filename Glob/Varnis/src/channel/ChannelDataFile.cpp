/*
 * Keeps a channel's .Dat file: one header at offset 0, then raw records appended without gaps.
 * Init or Create fixes the base name and header, Open takes the file into use, and Write puts
 * records at m_nEnd, the offset where the next record goes. The positions and counts of the
 * records are kept apart, in the samples file's blocks, which use RecordSize from here to find
 * where a block ends. The free functions at the top are shared with that class.
 */
#include "Varnis/channel/ChannelDataFile.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisFile.h"
#include "Varnis/records/VarnisErrors.h"
#include "channel/ChannelIo.h"

#include "Util/Log.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

// The system's code for a failed open when errno names none.
constexpr int kOpenFailed = 110;

} // namespace

[[noreturn]] void ThrowOpenFailed(const std::string& path)
{
    CFileException::ThrowOsError(errno != 0 ? errno : kOpenFailed, path);
}

void LockFolderShared(CVarnisFolderLock& lock, const std::string& folder, bool verify)
{
    if (lock.Lock(folder, false, verify) == CVarnisFolderLock::Result::TimedOut) {
        // ThrowOpenFailed takes its code from errno, so the timeout is put there first.
        errno = ETIMEDOUT;
        ThrowOpenFailed(folder);
    }
}

// An unknown format gives 0, so CSampleBlock::GetDataEnd then returns the block's own start
// position.
uint32_t RecordSize(uint32_t format)
{
    switch (format) {
    case FID_Digit: return 2;
    case FID_Event: return sizeof(SEvent);
    case FID_BinaryByte: return sizeof(SBinary_BYTE);
    case FID_Float: return sizeof(float);
    case FID_BinaryWord: return sizeof(SBinary_WORD);
    case FID_BinaryDWord: return sizeof(SBinary_DWORD);
    case FID_Message: return sizeof(SBinary_Text);
    default: return 0;
    }
}

std::string ChannelBaseName(const std::string& path)
{
    // Only a dot in the last path component counts: "/m.1/c.Dat" becomes "/m.1/c", while "/m.1/c"
    // stays whole because its dot (2) lies before the last slash (4).
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || dot < 1 || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

CVarnisChannelDataFile::~CVarnisChannelDataFile()
{
    if (!m_pFile)
        return;
    // An exception leaving a destructor would end the process.
    try {
        m_pFile->Close();
    } catch (const std::exception&) {
        // already in the error log
    }
}

// Touches no file. Name and header are set even when channel type 0 makes it fail.
int CVarnisChannelDataFile::Init(const std::string& path, const GUID& guid, const SChannelID& id)
{
    m_strFileName = ChannelBaseName(path);
    m_Header = SDataFileHeader(guid, id);
    return id.m_wType == 0 ? VARNIS_FAILED : VARNIS_OK;
}

int CVarnisChannelDataFile::Create(const std::string& path, const GUID& guid, const SChannelID& id)
{
    const int rc = Init(path, guid, id);
    if (rc != VARNIS_OK)
        return rc;
    // Open does not truncate, so an old file left here would keep its header and records.
    CFileStatus status;
    if (CVarnisFile::GetStatus(m_strFileName + ".Dat", status))
        RemoveFile(m_strFileName + ".Dat");
    return Open();
}

int CVarnisChannelDataFile::Open()
{
    if (m_pFile)
        return VARNIS_FAILED;
    const std::string path = m_strFileName + ".Dat";
    auto file = std::make_unique<CVarnisFile>();
    // Cleared so that a failed open that sets no errno is not reported with the code of some
    // earlier call.
    errno = 0;
    // Read and write: the writer that holds the file also reads it.
    if (!file->Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite))
        ThrowOpenFailed(path);
    uint64_t end = 0;
    try {
        end = file->GetLength64();
        if (end < HeaderSize) {
            // A new file, or a header cut off: the header goes to offset 0.
            file->WriteAt(&m_Header, HeaderSize, 0);
            if (end > 0)
                LogMsgLn("CVarnisChannelDataFile: '%s' had %llu bytes of a header; rewritten",
                         path.c_str(), static_cast<unsigned long long>(end));
            end = HeaderSize;
        }
    } catch (...) {
        const bool fresh = end == 0;
        // A failing close is swallowed here, so the rethrow below passes on the first error.
        try {
            file->Close();
        } catch (const std::exception&) {
        }
        if (fresh)
            RemoveFile(path);
        throw;
    }
    // Set only once the header is in place: after a failure the object still counts as closed and
    // Open can be tried again.
    m_pFile = std::move(file);
    m_nEnd = end;
    return VARNIS_OK;
}

int CVarnisChannelDataFile::Close()
{
    if (!m_pFile)
        return VARNIS_FAILED;
    // Moved out first, so the object counts as closed even when Close throws.
    std::unique_ptr<CVarnisFile> file = std::move(m_pFile);
    file->Close();
    return VARNIS_OK;
}

void CVarnisChannelDataFile::CutOff(uint64_t end)
{
    if (!m_pFile)
        return;
    if (m_pFile->GetLength64() != end)
        m_pFile->SetLength(end);
    // Reached only when the length fits, so the next Write continues exactly at the cut.
    m_nEnd = end;
}

void CVarnisChannelDataFile::Unlock()
{
    if (m_pFile)
        m_pFile->Unlock();
}

bool CVarnisChannelDataFile::Lock(bool* waited)
{
    return m_pFile && m_pFile->Lock(waited);
}

// Compares just the size at the path with m_nEnd; without an open file the answer is Gone.
EChannelFileLook CVarnisChannelDataFile::LookAgain() const
{
    struct stat st {};
    if (!m_pFile || !m_pFile->StatAtPath(st))
        return EChannelFileLook::Gone;
    return static_cast<uint64_t>(st.st_size) == m_nEnd ? EChannelFileLook::Same : EChannelFileLook::Changed;
}

void CVarnisChannelDataFile::Flush()
{
    if (m_pFile)
        m_pFile->Flush();
}

int CVarnisChannelDataFile::Write(EFormatId format, EFormatId expected, const void* values, uint32_t count)
{
    // A format other than the one belonging to the pointer's type would make the byte count below
    // wrong for `values`.
    if (format != expected || m_Header.m_ChannelID.m_wType == 0 || !m_pFile)
        return VARNIS_FAILED;
    // Widened before multiplying: 1,073,741,824 floats of 4 bytes would wrap to 0 in 32 bits and
    // pass for an empty write.
    const uint64_t bytes = uint64_t{count} * RecordSize(format);
    if (bytes == 0)
        return VARNIS_OK;
    m_pFile->WriteAt(values, bytes, m_nEnd);
    // Moved only after WriteAt returned; if it throws, the next write starts at the old end again.
    // Three FID_Digit values at 1000 take 6 bytes and move it to 1006.
    m_nEnd += bytes;
    return VARNIS_OK;
}

// In each overload the pointer type settles the one format that Write accepts.
int CVarnisChannelDataFile::WriteSampleData(EFormatId format, const float* values, uint32_t count)
{
    return Write(format, FID_Float, values, count);
}

int CVarnisChannelDataFile::WriteSampleData(EFormatId format, const int16_t* values, uint32_t count)
{
    return Write(format, FID_Digit, values, count);
}

int CVarnisChannelDataFile::WriteSampleData(EFormatId format, const SEvent* values, uint32_t count)
{
    return Write(format, FID_Event, values, count);
}

int CVarnisChannelDataFile::WriteSampleData(EFormatId format, const SBinary_BYTE* values, uint32_t count)
{
    return Write(format, FID_BinaryByte, values, count);
}

int CVarnisChannelDataFile::WriteSampleData(EFormatId format, const SBinary_WORD* values, uint32_t count)
{
    return Write(format, FID_BinaryWord, values, count);
}

int CVarnisChannelDataFile::WriteSampleData(EFormatId format, const SBinary_DWORD* values, uint32_t count)
{
    return Write(format, FID_BinaryDWord, values, count);
}

int CVarnisChannelDataFile::WriteSampleData(EFormatId format, const SBinary_Text* values, uint32_t count)
{
    return Write(format, FID_Message, values, count);
}
