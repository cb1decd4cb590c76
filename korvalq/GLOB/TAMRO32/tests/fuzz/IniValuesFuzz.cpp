// INI values of any text: every reader takes it without failing badly, list
// readers never write past their arrays, and the _gcvt text of any double
// reads back to a number with the same text.
#include "Tamro32/ini/Gcvt.h"
#include "Tamro32/ini/IniValues.h"
#include "Tamro32/ini/IniWriteSession.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The text as a file the readers can open.
std::string AsFile(const std::string& text)
{
    static const int fd = memfd_create("ini-values-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return {};
    return "/proc/self/fd/" + std::to_string(fd);
}

void ReadAll(const char* path)
{
    std::string s;
    tamro::import(path, "S", "k", s, std::string("d"));
    uint16_t w;
    tamro::import(path, "S", "k", w, uint16_t{1});
    int i;
    tamro::import(path, "S", "k", i, 1);
    long l;
    tamro::import(path, "S", "k", l, 1L);
    uint32_t dw;
    tamro::import(path, "S", "k", dw, 1u);
    float f;
    tamro::import(path, "S", "k", f, 1.0f);
    double d;
    tamro::import(path, "S", "k", d, 1.0);
    // Arrays of the exact size, so a sanitizer sees any overrun.
    for (int size : {0, 1, 3}) {
        std::vector<int> ints(static_cast<size_t>(size));
        std::vector<long> longs(static_cast<size_t>(size));
        const int n = tamro::import(path, "S", "k", ints.data(), size, 9);
        const int m = tamro::import(path, "S", "k", longs.data(), size, 9L);
        if (n != m || n < 0)
            std::abort();
    }
}

void CheckGcvt(double v, int digits)
{
    if (!std::isfinite(v))
        return;
    const std::string text = tamro::GcvtText(v, digits);
    const double back = std::strtod(text.c_str(), nullptr);
    // Rounded to `digits`, a value next to the largest double reads back as infinity.
    if (!std::isfinite(back))
        return;
    if (tamro::GcvtText(back, digits) != text)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= sizeof(double)) {
        double v;
        std::memcpy(&v, data, sizeof v);
        CheckGcvt(v, 15);
        CheckGcvt(static_cast<float>(v), 6);
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = AsFile(text);
    if (path.empty())
        return 0;
    ReadAll(path.c_str());
    tamro::IniWriteSession session(path); // the same readers on a session's copy
    ReadAll(path.c_str());
    return 0;
}
