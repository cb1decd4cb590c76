// Making a port by class name.
#include "Comm/CommResults.h"
#include "Comm/PexilSerialPort.h"
#include "Comm/Port.h"
#include "Comm/ProfiBusDPPort.h"
#include "Comm/ProfiBusDPV1Port.h"
#include "Comm/RedirPort.h"
#include "Comm/SysSerialPort.h"
#include "Comm/TAPIPort.h"
#include "Comm/TCPPort.h"
#include "Util/Regexp.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

using namespace comm;

namespace {

// The mutex guards byName, whose keys are upper-case class names.
struct PortClasses {
    std::mutex mutex;
    std::map<std::string, CPort::CreatePortFct> byName;
};

// The registry, holding the library's own port classes from its first use.
PortClasses& Classes()
{
    // Allocated once and not deleted, so the registry can still be used while static objects are
    // being destroyed at program end.
    static PortClasses* classes = [] {
        auto* c = new PortClasses;
        c->byName.emplace("CSYSSERIALPORT", &CSysSerialPort::Create);
        c->byName.emplace("CTAPIPORT", &CTAPIPort::Create);
        c->byName.emplace("CPEXILSERIALPORT", &CPexilSerialPort::Create);
        c->byName.emplace("CTCPPORT", &CTCPPort::Create);
        c->byName.emplace("CREDIRPORT", &CRedirPort::Create);
        c->byName.emplace("CPROFIBUSDPPORT", &CProfiBusDPPort::Create);
        c->byName.emplace("CPROFIBUSDPV1PORT", &CProfiBusDPV1Port::Create);
        return c;
    }();
    return *classes;
}

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The full class name that a given name stands for.
std::string ClassNameFor(const char* className, const char* configuration)
{
    // Completes short names: "tcp" becomes "TCP", then "CTCP", then "CTCPPORT". A name that
    // already starts with C gets no further prefix.
    std::string name = Upper(className);
    if (!name.empty() && name[0] != 'C')
        name.insert(0, "C");
    if (!EndsWith(name, "PORT"))
        name += "PORT";
    if (name == "CSERIALPORT") {
        CRegExp pexil(".*PortID[ \t]*=[ \t]*Pexil.*", 1);
        // Without a configuration the choice falls on the system serial port.
        name = (configuration && pexil.Match(configuration)) ? "CPEXILSERIALPORT" : "CSYSSERIALPORT";
    }
    return name;
}

} // namespace

// Registering the same function again under a name succeeds; a different one gets kErrState and
// the first stays. The name is only upper-cased, while CreateAndInitPort looks up completed names,
// so it must be given in full: "CFooPort" is found, "Foo" is not.
uint32_t CPort::RegisterPortClass(const char* name, CreatePortFct create)
{
    if (!name || !*name || !create)
        return kErrParam;
    PortClasses& classes = Classes();
    std::lock_guard lock(classes.mutex);
    auto [it, added] = classes.byName.emplace(Upper(name), create);
    return added || it->second == create ? 0 : kErrState;
}

void CPort::UnregisterPortClass(const char* name)
{
    if (!name)
        return;
    PortClasses& classes = Classes();
    std::lock_guard lock(classes.mutex);
    classes.byName.erase(Upper(name));
}

// On success the caller owns the port. On failure port is null, except that a null class name
// leaves it untouched.
uint32_t CPort::CreateAndInitPort(const char* className, const char* configuration, CPort*& port)
{
    if (!className)
        return kErrParam;
    port = nullptr;
    std::string name = ClassNameFor(className, configuration);
    CreatePortFct create = nullptr;
    {
        PortClasses& classes = Classes();
        // Held for the lookup only, so creating and initialising the port do not block the
        // registry.
        std::lock_guard lock(classes.mutex);
        auto it = classes.byName.find(name);
        if (it != classes.byName.end())
            create = it->second;
    }
    if (!create)
        return kErrNoSuchPortClass;
    // Deletes the port if its Init fails.
    std::unique_ptr<CPort> made(create());
    if (!made)
        return kErrNoMemory;
    uint32_t rc = made->Init(configuration);
    if (rc != 0)
        return rc;
    port = made.release();
    return 0;
}
