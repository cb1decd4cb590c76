/*
 * Turns a text of decimal numbers separated by blanks into bytes. FromString works on a trimmed
 * copy and lets TakeElement cut one number after another off its front, so "1 255 7" gives the
 * bytes 1, 255 and 7. A number that is refused leaves the array empty, without the bytes read
 * before it.
 */
#include "Comm/ByteArrayEx.h"

#include "Comm/CommResults.h"

#include <cstdio>
#include <new>

namespace {

constexpr const char* kBlanks = " \t\r\n";
constexpr uint32_t kOutOfMemory = 0x101;

void TrimLeft(std::string& text)
{
    size_t first = text.find_first_not_of(kBlanks);
    text.erase(0, first == std::string::npos ? text.size() : first);
}

void TrimRight(std::string& text)
{
    size_t last = text.find_last_not_of(kBlanks);
    text.erase(last == std::string::npos ? 0 : last + 1);
}

} // namespace

uint32_t CByteArrayEx::FromString(const std::string& text)
{
    std::string rest = text;
    TrimLeft(rest);
    TrimRight(rest);
    clear();
    try {
        while (!rest.empty()) {
            unsigned char element = 0;
            if (uint32_t err = TakeElement(rest, element)) {
                clear();
                return err;
            }
            push_back(element);
            TrimLeft(rest);
        }
    } catch (const std::bad_alloc&) {
        clear();
        return kOutOfMemory;
    }
    return 0;
}

uint32_t CByteArrayEx::TakeElement(std::string& text, unsigned char& element)
{
    size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string::npos)
        start = text.size();
    size_t end = text.find_first_of(kBlanks, start);
    std::string token = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    int value = -1;
    // An empty token makes sscanf return EOF and so gives kErrParam as well, just as 256 or -1
    // does by the range check.
    if (std::sscanf(token.c_str(), "%d", &value) != 1 || value < 0 || value > 255)
        return comm::kErrParam;
    element = static_cast<unsigned char>(value);
    // One separator belongs to the element.
    text = end == std::string::npos ? std::string() : text.substr(end + 1);
    return 0;
}
