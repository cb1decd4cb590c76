#pragma once
// A device job that a redirector link runs on a local device connection
// for the far end.
#include "Comm/CommRes.h"
#include "Comm/RedirConnection.h"

#include <cstdint>
#include <memory>
#include <string>

// What a forwarded device job uses, and the temporary files made for it:
// kept until the job has ended, also past the forwarded job.
struct FwdDevJobHeldTp {
    explicit FwdDevJobHeldTp(sys::Event* event) : m_Res(event) {}
    // Deletes the temporary files that the library made for the job, and no
    // other file.
    ~FwdDevJobHeldTp();
    FwdDevJobHeldTp(const FwdDevJobHeldTp&) = delete;
    FwdDevJobHeldTp& operator=(const FwdDevJobHeldTp&) = delete;
    CommResTp m_Res;
    std::string m_TempFile;
};

struct CRedirConnection::FwdDevJobTp {
    // `event` is the link port's: the link job wakes when the job ends.
    // `timeoutMs` is the job's reply time-out.
    FwdDevJobTp(uint16_t number, sys::Event* event, uint32_t timeoutMs);
    // Cancels a job that still runs and waits for its end, up to its time-out
    // and a margin; a job that has not ended then keeps what it uses until
    // it ends (without waking the link).
    ~FwdDevJobTp();
    FwdDevJobTp(const FwdDevJobTp&) = delete;
    FwdDevJobTp& operator=(const FwdDevJobTp&) = delete;

    bool Running() const;

    const uint16_t m_Nr; // local number
    const uint32_t m_TimeoutMs;

private:
    std::shared_ptr<FwdDevJobHeldTp> m_Held;

public:
    CommResTp& m_Res;
    std::string& m_TempFile; // the request's file, or empty
};
