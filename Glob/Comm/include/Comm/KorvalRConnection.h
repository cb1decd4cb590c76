#pragma once
// The connection to a KorvalR recorder: its requests as synchronous
// functions, each one 24-byte request block run as one sliding-window job
// on the port's worker thread; files travel along or come back as
// temporary files.
#include "Comm/SlidingWindow.h"

#include <atomic>
#include <cstdint>
#include <string>

typedef uint32_t M800RQST_WRITERID;
typedef uint32_t M800StatusTypeTp;
typedef uint32_t M800DAUModeTp;

struct M800TimeTp {
    uint32_t seconds = 0;
    uint16_t milliseconds = 0;
    // 1: summer time.
    uint8_t daylight = 0;
};

struct M800CheckResultTp {
    int32_t result = 0;
    int32_t detail = 0;
    int32_t detail4 = 0;
};

// The file name without its directory, 1..12 characters, zero-padded.
struct M800RQST_FILENAME {
    char name[16] = {};
};

namespace KorvalRStuff {

inline constexpr uint8_t kWriterNone = 31;
inline constexpr uint32_t kWriterMax = 12;
// Parameter kinds (bits 1-3 of byte 2).
inline constexpr uint8_t kKindNone = 0;
inline constexpr uint8_t kKindNumbers = 1;
inline constexpr uint8_t kKindFileName = 2;
inline constexpr uint8_t kKindError = 4;
inline constexpr uint8_t kKindPassword = 5;
// Reply codes.
inline constexpr uint8_t kReplyDBInfo = 0x93;
inline constexpr uint8_t kReplyTime = 0x96;
inline constexpr uint8_t kReplyStatus = 0x97;
inline constexpr uint8_t kReplyUpdate = 0x98;
inline constexpr uint32_t kStatusOutBytes = 540;
inline constexpr uint32_t kDBEntryIn = 36;
inline constexpr uint32_t kDBEntryOut = 46;

// A request block: command, writer, parameter kind, data length 0.
void MakeBlock(unsigned char block[24], uint8_t command, uint8_t writer, uint8_t kind);
// A recorder time (seconds, float fraction) as a 12-byte time record.
void PutTimeRecord(unsigned char out[12], uint32_t seconds, float fraction);
// The status output of reply block `block` and reply data `data` (the
// data's first 32-bit value is its length); `form` 0 GetStatus, 1
// GetStatusSt2 short form, 2 GetStatusSt2 long form. 0 or 0x10009.
uint32_t ConvertStatus(const unsigned char block[24], const std::string& data, int form, std::string& out);
// The database output for `writer`. 0 or 0x10009.
uint32_t ConvertDBInfo(const unsigned char block[24], const std::string& data, uint32_t writer, std::string& out);

} // namespace KorvalRStuff

class CKorvalRConnection : public CSlWConnection {
public:
    static constexpr uint32_t kDefaultDevTimeoutMs = 100000;
    static constexpr uint32_t kDefaultFileTimeoutMs = 200000;
    static constexpr int kWindowSize = 3;
    static constexpr int kBufSize = 8500;
    static constexpr uint32_t kJobSpacingMs = 333;

    CKorvalRConnection();
    ~CKorvalRConnection() override;

    using CSlWConnection::Init;
    uint32_t Init(CPort* port, CProtocol* protocol, int address, int portParam) override;
    CJob* CreateJob(bool fileIsTemporary) override;
    void SetTimeouts(uint32_t deviceMs, uint32_t fileMs);
    uint32_t GetFileTimeout() const { return m_FileTO.load(); }

    // Called by the job: sleeps until 333 ms after the last job ended;
    // remembers when a job ended.
    void DelayJobStart();
    void JobEnded();

    // One request: `block` (24 bytes), the reply block into `reply` (or
    // none), a time-out (0: the device time-out), a file to send along, and
    // whether to drop the reply data. Without the drop flag the sync
    // record's data holds the reply data and its text a received file.
    uint32_t DoSyncJob(const unsigned char block[24], unsigned char* reply, uint32_t timeoutMs, const char* file,
                       bool drop);
    static uint32_t BuildFNStruct(const char* path, M800RQST_FILENAME& name);

    uint32_t Logon(bool flag, const char* password);
    uint32_t Logoff(bool flag);
    uint32_t TriggerDevice();
    uint32_t ResetAlarm();
    uint32_t SetPassword(const char* password);
    uint32_t SetDAUMode(M800DAUModeTp mode);
    uint32_t DelFaultWriterFile(M800RQST_WRITERID writer, const char* name);
    uint32_t SetSysFile(const char* path);
    uint32_t GetSysFile(const char* name, std::string& path);
    uint32_t GetFaultWriterFile(M800RQST_WRITERID writer, const char* name, std::string& path);
    uint32_t GetFile(uint8_t command, M800RQST_WRITERID writer, const char* name, std::string& path);
    uint32_t GetRoundRobinWriterFile(M800RQST_WRITERID writer, uint32_t index, M800TimeTp from, M800TimeTp to,
                                     std::string& path);
    uint32_t CheckParams(const char* path, M800CheckResultTp& result);
    uint32_t UpdateCheckedParams(uint32_t& value);
    uint32_t UpdateOperatingSystem(uint32_t& value);
    uint32_t GetTime(M800TimeTp& time);
    uint32_t SetTime(const M800TimeTp& time);
    uint32_t GetStatus(M800StatusTypeTp type, std::string& out);
    uint32_t GetStatusSt2(M800StatusTypeTp type, std::string& out, bool shortForm);
    uint32_t GetDBInfo(M800RQST_WRITERID writer, uint32_t index, std::string& out);

private:
    uint32_t SimpleRequest(uint8_t command, uint8_t kind, const void* params, uint32_t paramBytes,
                           uint32_t timeoutMs, const char* file = nullptr);
    uint32_t UpdateRequest(uint8_t command, uint32_t timeoutMs, uint32_t& value);
    uint32_t StatusRequest(uint8_t command, M800StatusTypeTp type, int form, std::string& out);
    std::string TakeSyncData();

    std::atomic<uint32_t> m_FileTO{kDefaultFileTimeoutMs};
    std::atomic<uint32_t> m_LastJobEnd{0};
};
