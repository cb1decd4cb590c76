#pragma once
// The answers a line still owes: requests sent on it whose answers have not
// come. A peer answers what it read in turn, so the next answers on the line
// are theirs, however late; a request it never read is never answered. The
// line is in step when no answer can still come for a request sent so far:
// only then is the next answer the next request's own.
//
// Each owed request carries the kinds its answer may have (a bit per kind of
// the protocol's resynchronising requests; 0 for none). An answer of a kind
// ends, besides its own request, every request before it; an answer of no
// kind ends the oldest one. A line whose answers went missing is brought back
// in step by a resynchronising request whose kind no owed request's answer
// can have: its answer ends everything owed.
//
// Kept per line for the whole process, across a close and open of the line:
// the peer does not know that the PC closed its side.
#include "Util/GlbMem.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class COwedAnswers {
public:
    // `count` requests whose answers may have the kinds `kinds`.
    void Owe(uint32_t kinds, uint32_t count);
    // A resynchronising request of `kind`.
    void OweResync(int kind);
    // An answer of `kind` (-1: of none) came. An answer of a kind that no
    // owed request can have ends nothing: it came from elsewhere.
    void Answered(int kind);
    bool InStep() const;
    size_t Outstanding() const;
    // Of the protocol's `kinds` kinds, the one whose answer tells the line's
    // place soonest: one no owed answer can have, else the one that can
    // come from the latest owed request only.
    int ResyncKind(int kinds) const;

    // Bytes read behind the answers, for the next job on the line.
    void AddPending(const CGlbMem& bytes);
    // Hands the pending bytes over to `bytes` (appended).
    void TakePending(CGlbMem& bytes);

    // The answers owed on the line `name` (shared by every port on it).
    static std::shared_ptr<COwedAnswers> OfLine(const std::string& name);

private:
    mutable std::mutex m_Mutex;
    std::deque<uint32_t> m_Kinds;
    CGlbMem m_Pending;
};
