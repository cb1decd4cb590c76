#pragma once
// Answers a line still owes: tries sent on it that their jobs stopped waiting
// for. A device answers in order, so the next answers on the line are theirs:
// the next job passes over them before it sends. They are given up when the
// line stays without them for as long as their jobs waited, and, once one of
// them came, for as long again as that one was late for each still owed.
#include "Util/GlbMem.h"

#include <cstdint>
#include <deque>
#include <vector>

class COwedAnswers {
public:
    // Tries sent at the ticks `sent` got no answer; waited for `windowMs`
    // from `now` on.
    void Owe(const std::vector<uint32_t>& sent, uint32_t windowMs, uint32_t now);
    // Answers still owed at `now`; none once the wait for them ended.
    uint32_t Owed(uint32_t now);
    // How long the next one is still waited for.
    uint32_t Remaining(uint32_t now) const;
    // The oldest owed answer came at `now`.
    void Received(uint32_t now);
    void Clear();

    // Bytes read behind an answer, for the next job on the line.
    CGlbMem& Pending() { return m_Pending; }

private:
    std::deque<uint32_t> m_Sent;
    uint32_t m_BaseMs = 0;
    uint32_t m_WindowMs = 0;
    uint32_t m_Since = 0;
    CGlbMem m_Pending;
};
