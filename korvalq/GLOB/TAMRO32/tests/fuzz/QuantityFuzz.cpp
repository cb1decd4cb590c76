// Quantity and unit resources of any bytes, as a language library may carry
// them: loading stays within the resources and every unit read is whole;
// the number reader takes any text.
#include "Tamro32/quantity/GvQuantity.h"
#include "Tamro32/value/NumString.h"

#include "platform/res/ResourceBlob.h"
#include "platform/res/ResourceChain.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The input: a quantity resource, then after the first byte 0xFF the bytes
// of unit 6110, after the next those of unit 6111.
void Register(const std::string& quantity, const std::string& unit1, const std::string& unit2)
{
    static const char kText[] = "<resources>"
                                "<data id=\"6000\" type=\"RCDATA\" file=\"q\"/>"
                                "<data id=\"6110\" type=\"RCDATA\" file=\"u1\"/>"
                                "<data id=\"6111\" type=\"RCDATA\" file=\"u2\"/>"
                                "</resources>";
    const res::BlobFile files[] = {
        {"q", reinterpret_cast<const unsigned char*>(quantity.data()), quantity.size()},
        {"u1", reinterpret_cast<const unsigned char*>(unit1.data()), unit1.size()},
        {"u2", reinterpret_cast<const unsigned char*>(unit2.data()), unit2.size()},
    };
    const res::ResourceBlob blob{reinterpret_cast<const unsigned char*>(kText), sizeof kText - 1, files, 3};
    auto& chain = res::ResourceChain::Instance();
    chain.Clear();
    chain.SetApplication("QuantityFuzz", &blob, {}, {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t a = input.find('\xFF');
    size_t b = a == std::string::npos ? a : input.find('\xFF', a + 1);
    std::string quantity = input.substr(0, a);
    std::string unit1 = a == std::string::npos ? "" : input.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    std::string unit2 = b == std::string::npos ? "" : input.substr(b + 1);
    Register(quantity, unit1, unit2);

    tamro::TvQuantity q(6000, 0);
    unsigned units = 0;
    for (tamro::GvUnit* u = q.GetFirstUnit(); u; u = q.GetNextUnit()) {
        if (u->GetLongName().size() > size * 3 || u->GetShortName().size() > size * 3)
            std::abort(); // names come from the input's bytes only
        ++units;
    }
    // A unit may be named twice; each takes two bytes of the quantity resource.
    if (units > quantity.size() / 2 || (units > 0 && q.GetCurrentUnit() != q.GetSiUnit()))
        std::abort();

    double value = 0;
    tamro::CNumString(input).CvtToDouble(value);
    return 0;
}
