#pragma once
// The payloads of the requests to an R410 and the parsers of its replies.
// A request is "00", the device address (H2), the command letter, on the
// 12-bit kind the 8-character password, then the data. A reply is the
// command letter, the address (H2) and fields; offsets count from the
// letter. Parsers give 0, 0x110004 for a reply not in its format, or the
// device's answer code.
#include "Comm/TelqR410Records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CGlbMem;

namespace TelquistInternas {

// Year to milliseconds of a time with those fields (FieldTime, a calendar
// time) into a record that holds them (R410TimeTp, R410DirEntryTp).
template <class From, class To> void CopyTime(const From& f, To& t)
{
    t.year = static_cast<decltype(t.year)>(f.year);
    t.month = static_cast<uint8_t>(f.month);
    t.day = static_cast<uint8_t>(f.day);
    t.hour = static_cast<uint8_t>(f.hour);
    t.minute = static_cast<uint8_t>(f.minute);
    t.second = static_cast<uint8_t>(f.second);
    t.milliseconds = static_cast<decltype(t.milliseconds)>(f.millisecond);
}

// The request: `headerPassword` is the 8 OEM characters of the 12-bit kind,
// empty for the 8-bit kind. 0 or 0x101.
uint32_t BuildR410Request(int address, std::string_view headerPassword, char letter, std::string_view data,
                          CGlbMem& out);

// A reply payload with bounds-checked field reads.
class R410Reply {
public:
    R410Reply(const unsigned char* p, uint32_t n) : p_(p), n_(n) {}
    uint32_t Size() const { return n_; }
    // The letter and a readable address; the address goes to `address`.
    bool Head(char letter, uint32_t& address) const;
    bool H2(uint32_t at, uint32_t& v) const;
    bool H4(uint32_t at, uint32_t& v) const;
    bool H8N(uint32_t at, uint32_t& v) const;
    bool D2(uint32_t at, uint32_t& v) const;
    bool Char(uint32_t at, unsigned char& c) const;
    bool Text(uint32_t at, uint32_t length, std::string& s) const;
    bool Has(uint32_t at, uint32_t length) const { return uint64_t{at} + length <= n_; }
    const unsigned char* At(uint32_t at) const { return p_ + at; }

private:
    const unsigned char* p_;
    uint32_t n_;
};

// Request data.
std::string DataTime(const R410TimeTp& t);
std::string DataPrintFaultDAU(bool twelve, int fault);
std::string DataFaultDisk(const char name[11], int disk);
std::string DataDeleteFaultDAU(int fault);
std::string DataTrigMatrix(const R410TrigMatrix& m);
// 0, or 2 for a text CP850 cannot carry.
uint32_t DataDAUParams(bool twelve, int dau, const R410DAUParamsTp& rec, std::string& data);
uint32_t DataCPUParams(bool twelve, const R410CPUParamsTp& rec, std::string& data);
// "P2-???? " with the two numbers put in.
std::string DiskNamePattern(int first, int second);
std::string DataDirDisk(int telegram, int disk, int first, int second, const R410TimeTp& from);

// Reply parsers.
uint32_t ParseAny(const R410Reply& r);
uint32_t ParseTime(const R410Reply& r, R410TimeTp& t);
uint32_t ParseStatus(const R410Reply& r, R410StatusTp& s);
uint32_t ParsePrintAnswer(const R410Reply& r);
uint32_t ParseDiskAnswer(const R410Reply& r, char letter);
uint32_t ParseDeleteAnswer(const R410Reply& r);
uint32_t ParseSetAnswer(const R410Reply& r);
uint32_t ParseSetCPUAnswer(bool twelve, const R410Reply& r);
uint32_t ParseTrigMatrix(const R410Reply& r, R410TrigMatrix& m);
uint32_t ParseAddr(const R410Reply& r, uint32_t& address);
uint32_t ParseDAUParams(bool twelve, int dau, const R410Reply& r, R410DAUParamsTp& rec);
uint32_t ParseCPUParams(bool twelve, const R410Reply& r, R410CPUParamsTp& rec);
uint32_t ParseDirDAU(bool twelve, const R410Reply& r, std::vector<R410DirEntryTp>& out);
// Appends the entries of block `telegram`; `last` when fewer than 5 came.
uint32_t ParseDirDisk(bool twelve, int telegram, const R410Reply& r, std::vector<R410DirEntryTp>& out, bool& last);
// Ascending by time, then value Q, then value 1.
void SortDir(std::vector<R410DirEntryTp>& entries);

} // namespace TelquistInternas
