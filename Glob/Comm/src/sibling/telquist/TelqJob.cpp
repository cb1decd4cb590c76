/*
 * Takes the retries from a job whose option word has kOptSingleTry; without an option word the
 * base behaviour stays.
 */
#include "sibling/telquist/TelqJob.h"

#include "Comm/TelquistProtocol.h"

using namespace TelquistInternas;

void CTelqJob::Do_Starting(CStackCS& jobLock)
{
    CJob::Do_Starting(jobLock);
    // Comes after the base start, so that 0 is the value that remains.
    if (m_pUserValue && (*m_pUserValue & kOptSingleTry))
        m_RetriesLeft = 0;
}

bool CTelqJob::OwesUnansweredTries() { return !(m_pUserValue && (*m_pUserValue & kOptSingleTry)); }
