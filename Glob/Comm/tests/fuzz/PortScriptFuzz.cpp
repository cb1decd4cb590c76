// The port-script parser and the value evaluator on arbitrary text: the
// first byte picks the terminator and the form, the rest is the input.
#include "Comm/PortStateMachine.h"
#include "Util/MMFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const char terminators[] = {'\0', ',', '(', ')'};
    char term = terminators[data[0] & 3];
    PrgValueForm form = (data[0] & 4) ? PrgValueForm::Stored : PrgValueForm::Final;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

    CMacroMap macros;
    macros.SetAt("A", "'a(b)c'");
    std::string rest;
    std::string out;
    EvalPrgValue(input, &rest, out, term, form, (data[0] & 8) ? &macros : nullptr, (data[0] & 16) != 0);
    if (rest.size() > input.size())
        std::abort();

    CPortStateMachine machine;
    CMMFile file(CMMFile::MemoryBlock{input.data(), static_cast<unsigned long>(input.size())});
    if (machine.ParsePrg(&file) == 0 && !machine.FindState("Exit"))
        std::abort();
    return 0;
}
