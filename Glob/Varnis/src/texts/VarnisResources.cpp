#include "texts/VarnisResources.h"

#include "Varnis/VarnisApp.h"

#include "platform/res/ResourceChain.h"

extern "C" const res::ResourceBlob* Varnis_Resources();

namespace varnis {

namespace {

const res::ResourceModule* BuiltinTable()
{
    static const std::shared_ptr<const res::ResourceModule> table =
        res::ResourceModule::Parse(*Varnis_Resources(), nullptr);
    return table.get();
}

} // namespace

std::string LoadVarnisString(unsigned id)
{
    StartVarnis(); // the texts come in the started language from the first one on
    if (auto s = res::ResourceChain::Instance().LoadString(kResourceName, id))
        return *s;
    const res::ResourceModule* table = BuiltinTable();
    const std::string* s = table ? table->FindString(id) : nullptr;
    return s ? *s : std::string();
}

} // namespace varnis
