// TCP port configuration strings: the service value, its port and device
// kind, the normalised form, and dotted addresses.
#include "Comm/DLSocket.h"
#include "Comm/TCPPort.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str(); // up to the first NUL, as a C string
    CPropertyMap cfg;
    if (cfg.Init(text.c_str()) == 0) {
        unsigned short port = 0;
        uint32_t kind = 0;
        uint32_t rc = CTCPPort::ResolveService(cfg, port, kind);
        if (rc == 0 && kind != 0 && kind != 1 && kind != 2 && kind != 64)
            std::abort();
        std::string normal = text;
        CTCPPort::NormalizeCfg(normal);
        if (normal.rfind("ServiceID=", 0) != 0)
            std::abort();
    }
    unsigned short port = 0;
    uint32_t kind = 0;
    size_t slash = text.find('/');
    std::string service = text.substr(0, slash);
    std::string protocol = slash == std::string::npos ? "" : text.substr(slash + 1);
    CTCPPort::ResolveService(service.c_str(), protocol.c_str(), port, kind);
    CDLSocket::inet_addr(text.c_str());
    WsaErrorText(static_cast<int>(size) + 10000);
    return 0;
}
