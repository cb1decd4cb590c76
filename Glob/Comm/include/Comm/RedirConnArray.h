#pragma once
// The links of a server program, polled in turn for the requests that
// arrived for the program (CRedirConnection::ShareApp). The array does not
// own the links; DestroyConnAndPort and its destructor destroy a link with
// its port.
#include "Util/GlbMem.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CRedirConnection;

class CRedirConnArray {
public:
    CRedirConnArray() = default;
    // DestroyConnAndPort for every link.
    ~CRedirConnArray();
    CRedirConnArray(const CRedirConnArray&) = delete;
    CRedirConnArray& operator=(const CRedirConnArray&) = delete;

    // Appends the link (null: nothing).
    void AddConn(CRedirConnection* link);
    // A listed link: its link job is stopped, its port (and with it the
    // link) destroyed, and it leaves the list. False for a link not listed.
    bool DestroyConnAndPort(CRedirConnection* link);
    // Visits the links in turn, starting after the one visited last, and
    // asks each for a request (GetRequestToProcess); the first that gives a
    // result other than 0 or a request is returned with them. After a full
    // circle without one: false, and `link` is null. `destination` (when
    // given) gets the request's destination.
    bool GetNextActiveConn(CRedirConnection*& link, uint32_t& result, uint16_t& number,
                           std::unique_ptr<CGlbMem>& data, int32_t* destination = nullptr);
    size_t GetSize() const;

private:
    mutable std::mutex m_Lock;
    std::vector<CRedirConnection*> m_Links;
    int m_Last = -1;
};
