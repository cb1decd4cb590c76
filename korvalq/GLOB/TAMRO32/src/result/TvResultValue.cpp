// Result values and their registry.
#include "Tamro32/result/TvResultValue.h"

#include <vector>

namespace tamro {
namespace {

using Registry = std::vector<std::unique_ptr<TvResultValueType>>;

// Created by the first registration; null before it and after UnregisterAll.
std::unique_ptr<Registry>& TheRegistry()
{
    static std::unique_ptr<Registry> registry;
    return registry;
}

} // namespace

// The first registered type with an equal id supplies the delegate to which the other methods
// forward. Without a match they return null or empty text.
TvResultValue::TvResultValue(const SPNUSubIndex& id) : TvBaseResultValue(id)
{
    const auto& registry = TheRegistry();
    if (!registry)
        return;
    for (const auto& type : *registry) {
        if (!(type->GetPNUSubIndex() == id))
            continue;
        m_pDelegate = type->GetFactory()();
        if (m_pDelegate)
            m_pDelegate->SetPNUSubIndex(id);
        return;
    }
}

TvQuantity* TvResultValue::MakeQuantity()
{
    return m_pDelegate ? m_pDelegate->MakeQuantity() : nullptr;
}

std::string TvResultValue::GetStrChar(int n)
{
    return m_pDelegate ? m_pDelegate->GetStrChar(n) : std::string();
}

// Takes ownership of the type. Duplicate ids are not refused; the constructor finds the earlier
// one.
void TvResultValue::Register(TvResultValueType* type)
{
    auto& registry = TheRegistry();
    if (!registry)
        registry = std::make_unique<Registry>();
    registry->emplace_back(type);
}

void TvResultValue::RegisterSequence(TvResultValueTypeSequence* sequence)
{
    // The sequence is owned from here and freed on return; the registered types are new objects.
    std::unique_ptr<TvResultValueTypeSequence> owned(sequence);
    const SPNUSubIndex& first = owned->GetFirst().GetPNUSubIndex();
    unsigned last = owned->GetLast().GetPNUSubIndex().GetSubIndex();
    // Registers one type for each sub-index from first to last, both included, with the factory of
    // the first. The sub-index replaces bits 16 to 23: 0x00020010 with s = 5 gives 0x00050010.
    for (unsigned s = first.GetSubIndex(); s <= last; ++s)
        Register(new TvResultValueType(SPNUSubIndex(uint32_t(first.GetDWORD() & 0xFF00FFFFu) | s << 16),
                                       owned->GetFirst().GetFactory()));
}

void TvResultValue::UnregisterAll()
{
    auto& registry = TheRegistry();
    if (!registry)
        return;
    // Destroys the types in reverse order of registration, an order that clearing the vector would
    // not promise.
    while (!registry->empty())
        registry->pop_back();
    registry.reset();
}

size_t TvResultValue::GetRegisteredCount()
{
    const auto& registry = TheRegistry();
    return registry ? registry->size() : 0;
}

} // namespace tamro
