#pragma once
// The payloads of the requests to an R4x0 and the parsers of its replies.
// A request is "00", the device address (H2), the command letter and the
// data (built by BuildR410Request without password). A reply is the
// command letter and fields; offsets count from the letter. Parsers give 0
// or 0x110004 for a reply not in its format.
#include "Comm/TelqR4x0Records.h"
#include "sibling/telquist/R410Requests.h"
#include "sibling/telquist/TelquistFields.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TelquistInternas {

// The letters of the requests that carry a fault transfer on.
inline constexpr char kR4x0Next = 0x06;   // ACK: the next telegram
inline constexpr char kR4x0Repeat = 0x15; // NAK: the last telegram again
inline constexpr char kR4x0WakeUp = 'B';

// Request data.
std::string DataStartSelTypes();
std::string DataStartSelStatus(bool flag);
std::string DataStartSelParams(int number);
// 84 bytes; bytes not written are 0.
std::string DataSetStartSelParams(int number, int kind, const R400StartSelParamTp& params);
std::string DataDeleteFault(int first, int second);
std::string DataDir(int number);
std::string DataFaultStart(int first, int second);

// The result of a reply of at most one byte, judged by its receive status
// (the option word's bits 16-19): ACK is 0 where no data are expected.
uint32_t JudgeShortReply(uint8_t status, bool dataExpected);

// The 13-character date of a directory entry or a fault head: D2 day,
// month, year (below 80: 20xx), one character not read, D2 hour, minute,
// second.
bool ReadR4x0Date(const R410Reply& r, uint32_t at, FieldTime& t);

// Reply parsers; the records' address byte is `address`.
uint32_t ParseStartSelTypes(const R410Reply& r, int address, R400StartSelInfoTp& out);
uint32_t ParseStartSelStatus(const R410Reply& r, int address, R400StartSelTriggerStatusTp& out);
uint32_t ParseStartSelParams(const R410Reply& r, int address, R400StartSelParamTp& out);
// The entries of directory `number`, sorted by date, and the name.
uint32_t ParseDir(const R410Reply& r, int address, int number, std::vector<R4x0DirEntryTp>& out, std::string& name);
// Ascending by year, month, day, hour, minute and second.
void SortDir(std::vector<R4x0DirEntryTp>& entries);

} // namespace TelquistInternas
