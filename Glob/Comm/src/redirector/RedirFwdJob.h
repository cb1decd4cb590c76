#pragma once
// A device job that a redirector link runs on a local device connection
// for the far end.
#include "Comm/CommRes.h"
#include "Comm/RedirConnection.h"

#include <cstdint>
#include <string>

struct CRedirConnection::FwdDevJobTp {
    // `event` is the link port's: the link job wakes when the job ends.
    FwdDevJobTp(uint16_t number, sys::Event* event) : m_Nr(number), m_Res(event) {}
    // Cancels a job that still runs and waits for its end; deletes the
    // temporary files that the library made for it, and no other file.
    ~FwdDevJobTp();
    FwdDevJobTp(const FwdDevJobTp&) = delete;
    FwdDevJobTp& operator=(const FwdDevJobTp&) = delete;

    bool Running() const;

    const uint16_t m_Nr; // local number
    CommResTp m_Res;
    std::string m_TempFile; // the request's file, or empty
};
