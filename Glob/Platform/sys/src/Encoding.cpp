#include "platform/sys/Encoding.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace sys {

namespace {

// One conversion descriptor per thread and direction, opened on first use.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in`; on a byte sequence it cannot take, calls
    // `onBad(in, out)` which must consume input and may append output.
    template <typename OnBad>
    std::string Run(std::string_view in, OnBad onBad)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        char buf[1024];
        char* src = const_cast<char*>(in.data());
        size_t left = in.size();
        while (left > 0) {
            char* dst = buf;
            size_t room = sizeof buf;
            size_t rc = iconv(cd_, &src, &left, &dst, &room);
            out.append(buf, static_cast<size_t>(dst - buf));
            if (rc == static_cast<size_t>(-1) && errno != E2BIG)
                onBad(src, left, out);
        }
        return out;
    }

private:
    iconv_t cd_;
};

Converter& ToUtf8Converter(Codepage cp)
{
    thread_local Converter c1252("UTF-8", "WINDOWS-1252"), c1250("UTF-8", "WINDOWS-1250");
    return cp == Codepage::Windows1250 ? c1250 : c1252;
}

Converter& FromUtf8Converter(Codepage cp)
{
    thread_local Converter c1252("WINDOWS-1252", "UTF-8"), c1250("WINDOWS-1250", "UTF-8");
    return cp == Codepage::Windows1250 ? c1250 : c1252;
}

// Length of the character (or broken sequence) at `p`: the lead byte and the
// continuation bytes behind it.
size_t SequenceLength(const char* p, size_t left)
{
    size_t n = 1;
    while (n < left && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

} // namespace

std::string ToUtf8(std::string_view bytes, Codepage cp)
{
    return ToUtf8Converter(cp).Run(bytes, [](char*& src, size_t& left, std::string& out) {
        unsigned char b = static_cast<unsigned char>(*src);
        out += static_cast<char>(0xC0 | (b >> 6));
        out += static_cast<char>(0x80 | (b & 0x3F));
        ++src;
        --left;
    });
}

std::string FromUtf8(std::string_view utf8, Codepage cp)
{
    return FromUtf8Converter(cp).Run(utf8, [](char*& src, size_t& left, std::string& out) {
        size_t n = errno == EINVAL ? left : SequenceLength(src, left);
        out += '?';
        src += n;
        left -= n;
    });
}

} // namespace sys
