// The measured-value records of a DP automatic-mode answer on arbitrary
// input data: never read past the bytes, at most 21 records of 13 bytes.
#include "ports/profibus/KorQARecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> answer(data, data + size); // exact size, so ASan sees overreads
    std::vector<uint8_t> out;
    size_t count = korqa::ConvertRecords(answer.data(), answer.size(), out);
    if (count > korqa::kMaxRecords || out.size() != count * korqa::kPostedRecordLen)
        std::abort();
    return 0;
}
