#pragma once
// Results of the archive's operations and of its C interface, and the codes
// the archive sends to its host window beside a result.
#include <cstdint>

enum EVarnisErrors : int32_t {
    VARNIS_OK = 0,
    VARNIS_FAILED = 6,
    VARNIS_NO_MEMORY = 257,
    VARNIS_EXCEPTION = 262,
    VARNIS_SHORT_READ = 263,
    VARNIS_UNKNOWN_CONTENT = 264,
    VARNIS_CANNOT_WRITE = 265,
    VARNIS_CANNOT_READ = 266,
    VARNIS_NOT_FOUND = 273,
    VARNIS_INVALID = 278,
    VARNIS_ARCHIVE_FULL = 500,
    VARNIS_SWITCHED = 501,
    VARNIS_NO_ACTIVE_ARCHIVE = 502,
    VARNIS_LOCKED = 503,
    VARNIS_NOT_LOCKED = 504,
    VARNIS_BUSY = 505,
    VARNIS_THREAD_RUNNING = 506,
    VARNIS_THREAD_NOT_RUNNING = 507,
    VARNIS_CHECK_FAILED = 600,
};

enum EVarnisMessages : uint32_t {
    VARNIS_MSG_NONE = 0,
    VARNIS_MSG_ARCHIVING_STOPPED = 1,
};
