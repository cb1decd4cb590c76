#pragma once
// Arrays that read themselves from a text. CByteArrayEx: bytes written as
// decimal numbers separated by blanks, tabs, CR or LF ("3 4\t125").
#include <cstdint>
#include <string>
#include <vector>

template <typename T>
class CArrayEx : public std::vector<T> {
public:
    virtual ~CArrayEx() = default;
    // Fills the array from `text`; 0 or a result code (the array then empty).
    virtual uint32_t FromString(const std::string& text) = 0;
    // Takes one element from the front of `text`; 0 or a result code.
    virtual uint32_t TakeElement(std::string& text, T& element) = 0;
};

class CByteArrayEx : public CArrayEx<unsigned char> {
public:
    uint32_t FromString(const std::string& text) override;
    uint32_t TakeElement(std::string& text, unsigned char& element) override;
};
