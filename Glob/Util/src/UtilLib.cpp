#include "Util/UtilLib.h"

#include "Util/ErrText.h"
#include "Util/Log.h"
#include "log/LogState.h"

#include "platform/sys/Module.h"

// What the library does when it is loaded: error texts from its own
// directory, then logging with the settings file beside it. Each step runs
// once; a step a program started earlier is left as it is.
void ZelUtilStartup()
{
    const void* self = reinterpret_cast<const void*>(&ZelUtilStartup);
    ECFStartupEx(sys::ModuleDirOf(self).c_str());
    CLogStuff::GetInstance()->Init(sys::ModulePathOf(self).c_str());
}

void ZelUtilShutdown()
{
    ECFShutdown();
    zel::log::ResetProcessState();
}
