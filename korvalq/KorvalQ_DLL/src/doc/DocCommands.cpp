/*
 * Ties menu command ids to device command numbers and the condition each needs, and chooses the
 * message shown after a command has run. FindDocCommand takes the menu id, while ResultMessageFor
 * takes the device's number and its result code; the two kinds of number must not be mixed up.
 */
#include "KorQPar/DocCommands.h"

#include <algorithm>
#include <iterator>

namespace korqpar {

namespace {

// A row holds menu id, device command and condition: 32775 runs device command 13 and needs Full.
// An id may appear only once, since the search stops at its first match.
constexpr DocCommand kCommands[] = {
    {32777, 14, Need::Any},         {32775, 13, Need::Full},
    {32774, 5, Need::Any},          {32804, 17, Need::Any},
    {32803, 16, Need::Full},        {32772, 4, Need::Any},
    {32771, 3, Need::Any},          {32776, 12, Need::Full},
    {32778, 11, Need::Full},        {32812, 21, Need::Any},
    {32780, 15, Need::Full},        {32802, 20, Need::Measurement},
    {32797, 6, Need::Any},          {32798, 7, Need::Any},
    {32799, 8, Need::Any},          {32800, 9, Need::Any},
    {32801, 10, Need::Any},         {32810, 1, Need::ModemMeasurement},
    {32811, 2, Need::ModemMeasurement}, {32813, 1000, Need::Redirector},
    {32814, 1001, Need::Redirector},
};

constexpr uint32_t kCancelled = 0x40010, kRefused = 0x1000A;

// The message of a success, 0 when a success shows nothing.
unsigned SuccessString(int command)
{
    switch (command) {
    case 1: return 33012;
    case 2: return 33011;
    case 3: return 33002;
    case 6: case 7: case 8: return 33007;
    case 9: return 33006;
    case 10: return 33005;
    case 16: return 33003;
    case 17: return 33004;
    case 21: return 33013;
    default: return 0;
    }
}

} // namespace

// The result points into the constant table and stays valid; null means that the id is not in it.
const DocCommand* FindDocCommand(unsigned id)
{
    auto it = std::find_if(std::begin(kCommands), std::end(kCommands), [id](const DocCommand& c) { return c.id == id; });
    return it == std::end(kCommands) ? nullptr : it;
}

// The order of the tests matters, from special to general. Command 3 gives string 33002 for code
// 0, string 33016 for kRefused, nothing for kCancelled and the general error text for other codes.
// Command 5 has no success string, so it shows the error text even for kCancelled.
ResultMessage ResultMessageFor(int command, uint32_t code)
{
    const unsigned success = SuccessString(command);
    if (code == 0)
        return success ? ResultMessage{ResultMessage::Kind::String, success, true} : ResultMessage{};
    // Commands with a message of their own stay silent when their dialog was cancelled.
    if (code == kCancelled && success)
        return {};
    if (code == kRefused && command == 3)
        return {ResultMessage::Kind::String, 33016, false};
    if (code == kRefused && (command == 6 || command == 7 || command == 8))
        return {ResultMessage::Kind::String, 33015, false};
    return {ResultMessage::Kind::ErrorText, 0, false};
}

} // namespace korqpar
