#pragma once
// The answers a line still owes: requests sent on it whose answers have not
// come. A device answers what it read in turn, so the next answers from it
// are theirs, however late; a request it never read is never answered. A
// device is in step when no answer can still come for a request sent to it so
// far: only then is its next answer the next request's own.
//
// Kept per device: the line and the address a request went to. Answers that
// carry their device's address end only what that address owes; several
// devices on one line do not end each other's debts.
//
// Each owed request carries the kinds its answer may have (a bit per kind of
// the protocol's resynchronising requests; 0 for none) and the context (the
// option word) its answer is judged with. An answer of a kind ends, besides
// its own request, every request before it; an answer of no kind ends the
// oldest one. A device whose answers went missing is brought back in step by
// a resynchronising request whose kind no owed request's answer can have: its
// answer ends everything owed.
//
// What a program before this one left owed is not known: a device's first
// job in a process may owe an unknown number of answers of any kind. That
// debt ends only with the answer of a resynchronising request; as that answer
// may have been the earlier program's own resync's, one more answer of its
// kind may still come, and is dropped where the next request cannot have it.
//
// Where a protocol has no resynchronising request, a device's debts are given
// up once it stayed silent (nothing sent to it, nothing heard from it) for a
// whole job's tries of the request that owes them: the answers of requests it
// never read or lost in a restart would otherwise be waited for for ever.
//
// Kept per line for the whole process, across a close and open of the line:
// the device does not know that the PC closed its side.
#include "Util/GlbMem.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class COwedAnswers {
public:
    // `count` requests to `address` whose answers may have the kinds
    // `kinds`, judged with `context`; `silenceMs` is a whole job's tries.
    void Owe(int address, uint32_t kinds, uint64_t context, uint32_t count, uint32_t silenceMs);
    // A resynchronising request of `kind` to `address`.
    void OweResync(int address, int kind, uint64_t context, uint32_t silenceMs);
    // The first time a job of this process uses `address` on the line: true
    // once, and from then on the address is known to be on the line.
    bool FirstUse(int address);
    // Whatever an earlier program left owed on `address`.
    void OweUnknown(int address);
    // Whose answer one from the address `from` is, for a job to `asker`:
    // the other device's where a job of this process used that address on
    // the line; else the asker's (an answer that names no address, from < 0,
    // or a device that answers under another address than it was asked by).
    int Owner(int from, int asker) const;
    // An answer of `kind` (-1: of none) came from `address`. An answer of a
    // kind that no owed request can have ends nothing: it came from elsewhere.
    // Whether it ended something the address owed.
    bool Answered(int address, int kind);
    bool InStep(int address) const;
    // The kinds of answers (a bit each) that may still come after an
    // earlier program's debts ended, and their end: a job took its own
    // answer.
    uint32_t MayStillAnswer(int address) const;
    void NoMoreToCome(int address);
    // Whether no device on the line owes anything.
    bool LineInStep() const;
    size_t Outstanding(int address) const;
    // Of the protocol's `kinds` kinds, the one whose answer tells the
    // address's place soonest: one no owed answer can have, else the one
    // that can come from the latest owed request only; of those alike, one
    // not among the kinds `avoid` (those of the asking job's own answer).
    int ResyncKind(int address, int kinds, uint32_t avoid = 0) const;
    // The context of the oldest request `address` owes (0: none).
    uint64_t OldestContext(int address) const;

    // Something was sent to `address`: its silence starts anew.
    void Sent(int address);
    // How long `address` must still stay silent before its debts are given
    // up (0: given up now, and the address is in step).
    uint32_t GiveUpAfterSilence(int address);

    // Bytes read behind the answers, for the next job on the line.
    void AddPending(const CGlbMem& bytes);
    // Hands the pending bytes over to `bytes` (appended).
    void TakePending(CGlbMem& bytes);

    // The answers owed on the line `name` (shared by every port on it).
    static std::shared_ptr<COwedAnswers> OfLine(const std::string& name);

private:
    struct Owed {
        uint32_t kinds = 0;
        uint64_t context = 0;
        uint32_t silenceMs = 0;
        // What an earlier program left: none, one or many answers of any kind.
        bool unknown = false;
    };
    struct Device {
        std::deque<Owed> owed;
        bool used = false;
        uint32_t mayStillAnswer = 0;
        uint32_t lastActive = 0;
    };
    Device& DeviceAt(int address) { return m_Devices[address]; }
    const Device* FindDevice(int address) const;

    mutable std::mutex m_Mutex;
    std::map<int, Device> m_Devices;
    CGlbMem m_Pending;
};
