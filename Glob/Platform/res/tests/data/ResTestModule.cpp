// A module with built-in resources that registers itself in the chain.
#include "platform/res/ResourceChain.h"
#include "platform/sys/Module.h"

extern "C" const res::ResourceBlob* ResTestModule_Resources();

// `modulePath` null: the module's own file.
extern "C" __attribute__((visibility("default"))) bool InitResTestModule(const char* code,
                                                                        const char* modulePath)
{
    std::string path = modulePath
                           ? std::string(modulePath)
                           : sys::ModulePathOf(reinterpret_cast<const void*>(&InitResTestModule));
    return res::ResourceChain::Instance().AddLibrary("ResTestModule", ResTestModule_Resources(),
                                                     path, code);
}
