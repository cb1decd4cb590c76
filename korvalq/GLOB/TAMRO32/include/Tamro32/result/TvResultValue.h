#pragma once
// Result values: behaviour attached to device quantity ids. A registry maps
// ids (or runs of sub-indices of one PNU) to a class, named by its factory;
// a TvResultValue built for an id creates an object of the first registered
// class of an equal id and hands its questions to it.
#include "Tamro32/channel/PQIdConverterQ.h"
#include "Tamro32/quantity/GvQuantity.h"

#include <memory>
#include <string>

namespace tamro {

class TvBaseResultValue {
public:
    TvBaseResultValue() = default;
    virtual ~TvBaseResultValue() = default;

    SPNUSubIndex GetPNUSubIndex() const { return m_PNUSubIndex; }
    void SetPNUSubIndex(const SPNUSubIndex& id) { m_PNUSubIndex = id; }
    // A new quantity (the caller deletes it); null here.
    virtual TvQuantity* MakeQuantity() { return nullptr; }
    // Empty here.
    virtual std::string GetStrChar(int) { return {}; }

protected:
    explicit TvBaseResultValue(const SPNUSubIndex& id) : m_PNUSubIndex(id) {}

private:
    SPNUSubIndex m_PNUSubIndex;
};

// Creates an object of one class; stands for that class in the registry.
using TvResultValueFactory = std::unique_ptr<TvBaseResultValue> (*)();

template <class T>
std::unique_ptr<TvBaseResultValue> MakeResultValue()
{
    return std::make_unique<T>();
}

class TvResultValueType {
public:
    TvResultValueType(const SPNUSubIndex& id, TvResultValueFactory factory) : m_ID(id), m_pFactory(factory) {}

    const SPNUSubIndex& GetPNUSubIndex() const { return m_ID; }
    TvResultValueFactory GetFactory() const { return m_pFactory; }

private:
    SPNUSubIndex m_ID;
    TvResultValueFactory m_pFactory;
};

// A run of sub-indices of the first id's PNU and flags.
class TvResultValueTypeSequence {
public:
    TvResultValueTypeSequence(const SPNUSubIndex& first, const SPNUSubIndex& last, TvResultValueFactory factory)
        : m_First(first, factory), m_Last(last, factory)
    {
    }

    const TvResultValueType& GetFirst() const { return m_First; }
    const TvResultValueType& GetLast() const { return m_Last; }

private:
    TvResultValueType m_First;
    TvResultValueType m_Last;
};

class TvResultValue : public TvBaseResultValue {
public:
    TvResultValue() = default;
    // Finds its delegate in the registry.
    explicit TvResultValue(const SPNUSubIndex& id);

    TvQuantity* MakeQuantity() override;
    std::string GetStrChar(int n) override;
    TvBaseResultValue* GetDelegate() const { return m_pDelegate.get(); }

    // The registry owns what it is given.
    static void Register(TvResultValueType* type);
    // One type per sub-index from the first's to the last's; takes the
    // sequence over and deletes it.
    static void RegisterSequence(TvResultValueTypeSequence* sequence);
    // Empties the registry, the last registered first.
    static void UnregisterAll();
    // How many types are registered.
    static size_t GetRegisteredCount();

private:
    std::unique_ptr<TvBaseResultValue> m_pDelegate;
};

} // namespace tamro
