#pragma once
// Reads little-endian numbers and byte runs from a file's content in
// memory. Every read is checked against the bytes left, so a count or a
// length in the data can never make a reader go past the end or allocate
// more than the data holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace varnis {

class ByteCursor {
public:
    explicit ByteCursor(std::string_view data, size_t position = 0)
        : m_data(data), m_position(position < data.size() ? position : data.size())
    {
    }

    size_t Left() const { return m_data.size() - m_position; }
    size_t Position() const { return m_position; }

    // False, with nothing consumed, when fewer than 4 bytes are left.
    bool ReadU32(uint32_t& value)
    {
        if (Left() < 4)
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(m_data.data() + m_position);
        value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        m_position += 4;
        return true;
    }

    // The next `count` bytes; false, with nothing consumed, when fewer are left.
    bool ReadBytes(size_t count, std::string_view& bytes)
    {
        if (count > Left())
            return false;
        bytes = m_data.substr(m_position, count);
        m_position += count;
        return true;
    }

private:
    std::string_view m_data;
    size_t m_position;
};

// Appends `value` as four little-endian bytes.
inline void AppendU32(std::string& out, uint32_t value)
{
    const char bytes[4] = {char(value & 0xFF), char(value >> 8 & 0xFF), char(value >> 16 & 0xFF),
                           char(value >> 24 & 0xFF)};
    out.append(bytes, 4);
}

} // namespace varnis
