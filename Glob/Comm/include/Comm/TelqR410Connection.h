#pragma once
// The connection to one Telquist R410 fault recorder on a port (semantics
// 16, CRC telegrams, and 17, sum telegrams). Every operation is
// synchronous: one request, run as the connection's synchronous job, its
// reply parsed into the caller's record. An R410 with a password is the
// 12-bit kind, one without the 8-bit kind; an operation the kind lacks
// gives 0x110002 and sends nothing.
#include "Comm/TelqConnection.h"
#include "Comm/R4xyDAUData.h"
#include "Comm/TelqR410Records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class CGlbMem;

namespace TelquistInternas {
class R410Reply;
}

class CTelqR410Connection : public CTelqConnection {
public:
    CTelqR410Connection();
    ~CTelqR410Connection() override;

    // false: the 8-bit kind; true: the first 8 characters of `password`
    // (UTF-8), blank-padded to 8. The password is never logged.
    void SetTypeAndPassword(bool twelveBit, std::string_view password);
    bool Is12BitDevice() const;
    bool Is8BitDevice() const { return !Is12BitDevice(); }
    std::string GetPassword() const;

    // The recorder's time ('z') and status ('H') requests resynchronise the
    // line (kinds 0 and 1): each reply begins with its request's letter.
    int ResyncKinds() override;
    bool ResyncRequest(int kind, CGlbMem& request) override;
    uint32_t AnswerKindsOf(const unsigned char* request, uint32_t length) override;
    int AnswerKind(const unsigned char* payload, uint32_t length) override;

    uint32_t GetTime(R410TimeTp* time);
    // `now`: the PC's local clock, sent close to the full second it names;
    // else `time`.
    uint32_t SetTime(bool now, const R410TimeTp* time);
    uint32_t GetStatus(R410StatusTp* status);
    uint32_t KillPrintJob();
    uint32_t PrintFaultDAU(int fault);
    uint32_t PrintFaultDisk(const char name[11], int disk);
    uint32_t FormatHardDisk();
    uint32_t ParkHardDisk();
    uint32_t TriggerGroup(int group);
    uint32_t SetPassword(const char* password);
    uint32_t GetGroupTrigMatrix(R410TrigMatrix* matrix);
    uint32_t SetGroupTrigMatrix(const R410TrigMatrix* matrix);
    uint32_t DeleteFaultDAU(int fault);
    uint32_t DeleteFaultDisk(const char name[11], int disk);
    uint32_t GetDAUParams(int dau, R410DAUParamsTp* params);
    uint32_t SetDAUParams(int dau, const R410DAUParamsTp* params);
    uint32_t GetCPUParams(R410CPUParamsTp* params);
    uint32_t SetCPUParams(const R410CPUParamsTp* params);
    uint32_t GetAddr(uint32_t* address);
    // 34-byte R410DirEntryTp entries, sorted.
    uint32_t GetDirDAU(CGlbMem* out);
    uint32_t GetDirDisk(int disk, int first, int second, const R410TimeTp* from, CGlbMem* out);

    // The fault files ("P2-" + 2 + 2 characters + "." + 3, case-sensitive)
    // of a folder on a PC disk as a sorted directory; `first` not 0 puts
    // "01", `second` not 0 its two digits into the name. `timeFlag`: the
    // files hold the time as hhmmssmmm, else ten times that. Files shorter
    // than their directory start are skipped; no match gives 0 and an empty
    // buffer.
    static uint32_t ReadDir(const char* folder, CGlbMem* out, int first, int second, bool timeFlag);

    // A fault transfer (the telegram loop, long time-out) of fault 1..32 of
    // DAU 1..31 in the DAU memory, or of the fault of a DAU in the file
    // `name` on disk 1..3; 2 otherwise. `hex`: data as hexadecimal digits
    // (forced on a port that needs ASCII conversion), else binary.
    // `preHistoryMs`: the pre-history kept, 0xFFFFFFFF all. The record is
    // emptied first and again on failure.
    uint32_t GetFaultDAU(int fault, int dau, CR4xyDAUData* out, bool hex, uint32_t preHistoryMs);
    uint32_t GetFaultDisk(const char name[11], int disk, int dau, CR4xyDAUData* out, bool hex, uint32_t preHistoryMs);
    // The fault of DAU 1..31 from a fault file on a PC disk: `kind` 0
    // decodes 12-bit data, 1 8-bit data; `eightBitLayout` picks the file's
    // layout (a directory of positions and lengths; else records of block
    // and offset). 2 for bad arguments (the file unopened); 0x110005 when
    // the file cannot be read or the fault does not lie inside it; 0x110006
    // (8-bit layout) or 0x110014 (12-bit layout) when it holds no fault of
    // the DAU; 0x110015 for a fault without end, a kind that does not fit
    // the file, or a head not in the tables; else the decoders' codes.
    static uint32_t ReadFault(int kind, const char* path, int address, int dau, CR4xyDAUData* out,
                              uint32_t preHistoryMs, bool eightBitLayout);

private:
    using Parser = std::function<uint32_t(const TelquistInternas::R410Reply&)>;
    // One request: `twelveOnly` operations give 0x110002 on the 8-bit
    // kind; `headerPassword` overrides the password field.
    // `options`: receive bits of the option word beside the check field.
    uint32_t Run(char letter, std::string_view data, bool twelveOnly, uint32_t timeoutMs, const Parser& parse,
                 const std::string* headerPassword = nullptr, uint32_t options = 0);
    // The request of `letter` with `data`, the password field from the
    // connection's password unless `headerPassword` is given.
    uint32_t MakeRequest(char letter, std::string_view data, const std::string* headerPassword, CGlbMem& request);
    uint32_t DoDirDisk(int disk, int first, int second, const R410TimeTp& from, CGlbMem& out);
    // Runs telegram 0, 1, ... until one reports the last or fails, with the
    // connection reserved; progress (0x8000 | n, 1000) after each, (1000,
    // 1000) at the end; a cancel noted meanwhile ends it with 0x10018.
    uint32_t MultiTelegram(const std::function<uint32_t(int n, bool& last)>& telegram);
    uint32_t GetFaultDiskOrDAU(int fault, const char* name, int disk, int dau, CR4xyDAUData* out, bool hex,
                               uint32_t preHistoryMs);

    std::string m_Password;
};

// The 11 characters of a fault file name as a string.
std::string String(const char name[11]);
