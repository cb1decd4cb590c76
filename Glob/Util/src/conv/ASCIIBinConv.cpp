/*
 * Converts binary bytes to characters from 0x40 to 0x7F and back, three bytes to four characters,
 * and can wrap the characters in an STX/ETX frame. The framed converter keeps its own copy of an
 * inner converter, which does the conversion while the outer one adds, finds or strips the frame.
 * Sizes and buffer layout are checked before anything is written, and a refusal is a negative
 * result. Output may go into the input buffer itself or into one that does not overlap it.
 */
#include "Util/ASCIIBinConv.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Output may be exactly the input (converted in place) or share no byte with it.
bool LayoutOk(const unsigned char* src, int srcLen, const unsigned char* dst, int dstLen)
{
    if (src == dst)
        return true;
    // Compared as integers, because the language leaves the order of pointers into different
    // objects unspecified. A negative length counts as an empty range.
    const auto s = reinterpret_cast<std::uintptr_t>(src);
    const auto d = reinterpret_cast<std::uintptr_t>(dst);
    return s + static_cast<unsigned>(std::max(srcLen, 0)) <= d
        || d + static_cast<unsigned>(std::max(dstLen, 0)) <= s;
}

// Position of the first ETX at or after 1 within `len` bytes (negative: no limit), or -1.
long FindEtx(const unsigned char* buf, long len)
{
    // Index 0 belongs to the STX. Without a limit the loop runs until an ETX turns up, so the
    // buffer must hold one.
    for (long i = 1; len < 0 || i < len; ++i) {
        if (buf[i] == CFramedASCIIBinConv::ETX)
            return i;
    }
    return -1;
}

} // namespace

// ---- CCommASCIIBinConv ----------------------------------------------------

int CCommASCIIBinConv::ASCIISize(int binLen)
{
    if (binLen < 1)
        return binLen;
    // Rounded up, as each started group adds a head character: 1 byte gives 2 characters, 3 give
    // 4, 4 give 6. The 64-bit product cannot overflow.
    const long long n = (4LL * binLen + 2) / 3;
    return n > INT_MAX ? -1 : static_cast<int>(n);
}

int CCommASCIIBinConv::BinSize(int asciiLen)
{
    if (asciiLen < 1)
        return asciiLen;
    // Rounded down, as a head carries no whole byte: 4 characters give 3 bytes, 6 give 4, a lone
    // head gives 0.
    return static_cast<int>(3LL * asciiLen / 4);
}

std::unique_ptr<CASCIIBinConv> CCommASCIIBinConv::Copy(CASCIIBinConv* other)
{
    if (!dynamic_cast<CCommASCIIBinConv*>(other))
        return nullptr;
    return std::make_unique<CCommASCIIBinConv>();
}

int CCommASCIIBinConv::BinToASCII(const unsigned char* src, int srcLen, unsigned char* dst, int dstLen)
{
    if (srcLen < 1)
        return 0;
    const int out = ASCIISize(srcLen);
    if (out < 0 || !src || !dst || dstLen < out || !LayoutOk(src, srcLen, dst, out))
        return -1;
    // Last group first, so that the output may overwrite the input in place.
    for (int g = (srcLen - 1) / 3; g >= 0; --g) {
        const int count = std::min(3, srcLen - 3 * g);
        unsigned char b[3] = {};
        unsigned char head = 0x40;
        for (int k = 0; k < count; ++k) {
            b[k] = src[3 * g + k];
            // The top two bits of bytes 0, 1 and 2 go to head bits 5-4, 3-2 and 1-0: FF 00 41
            // gives head 71, then 7F 40 41.
            head |= static_cast<unsigned char>((b[k] & 0xC0) >> (2 + 2 * k));
        }
        for (int k = count - 1; k >= 0; --k)
            dst[4 * g + 1 + k] = static_cast<unsigned char>(0x40 | (b[k] & 0x3F));
        dst[4 * g] = head;
    }
    return out;
}

int CCommASCIIBinConv::ASCIIToBin(unsigned char* src, int srcLen, unsigned char* dst, int dstLen)
{
    if (srcLen < 2)
        return 0;
    // No target and no length means conversion in place.
    if (!dst && dstLen == 0) {
        dst = src;
        dstLen = srcLen;
    }
    const int need = BinSize(srcLen);
    if (!src || !dst || dstLen < need || !LayoutOk(src, srcLen, dst, need))
        return -1;
    int written = 0;
    int i = 0;
    while (i < srcLen) {
        unsigned head = src[i++];
        for (int k = 0; k < 3 && i < srcLen; ++k) {
            const unsigned char c = src[i++];
            // Each shift brings the next byte's top bits to bits 7-6: head 71 becomes C4, 10, 40
            // and restores FF 00 41. The write position stays behind the read position, which
            // makes in-place output possible.
            head = (head << 2) & 0xFF;
            dst[written++] = static_cast<unsigned char>((c & 0x3F) | (head & 0xC0));
        }
    }
    return written;
}

// ---- CFramedASCIIBinConv --------------------------------------------------

CFramedASCIIBinConv::CFramedASCIIBinConv(CASCIIBinConv* inner)
    : inner_(inner ? inner->Copy(inner) : nullptr)
{
}

std::unique_ptr<CASCIIBinConv> CFramedASCIIBinConv::Copy(CASCIIBinConv*)
{
    // A frame cannot be the inner converter of another frame: the outer one is left without an
    // inner converter, and its size and conversion calls give -1.
    return nullptr;
}

int CFramedASCIIBinConv::ASCIISize(int binLen)
{
    if (!inner_)
        return -1;
    const int n = inner_->ASCIISize(binLen);
    if (n < 0)
        return n;
    return n > INT_MAX - 2 ? -1 : n + 2;
}

int CFramedASCIIBinConv::BinSize(int asciiLen)
{
    if (asciiLen < 2 || !inner_)
        return -1;
    return inner_->BinSize(asciiLen - 2);
}

int CFramedASCIIBinConv::BinToASCII(const unsigned char* src, int srcLen, unsigned char* dst, int dstLen)
{
    if (!inner_ || !dst || dstLen < 2)
        return -1;
    int n;
    if (dst == src) {
        // Convert in place, then move the characters up behind the STX.
        n = inner_->BinToASCII(src, srcLen, dst, dstLen - 2);
        if (n > 0)
            std::memmove(dst + 1, dst, static_cast<size_t>(n));
    } else {
        // The check covers the whole frame, since STX and ETX land outside the range the inner
        // converter sees.
        const int frameLen = ASCIISize(std::max(srcLen, 0));
        if (frameLen < 0 || !LayoutOk(src, srcLen, dst, frameLen))
            return -1;
        n = inner_->BinToASCII(src, srcLen, dst + 1, dstLen - 2);
    }
    if (n < 0)
        return n;
    // Empty input still gives a frame of two characters, STX and ETX.
    dst[0] = STX;
    dst[n + 1] = ETX;
    return n + 2;
}

int CFramedASCIIBinConv::ASCIIToBin(unsigned char* src, int srcLen, unsigned char* dst, int dstLen)
{
    if (!inner_ || !src || srcLen == 0 || src[0] != STX)
        return -1;
    const long etx = FindEtx(src, srcLen);
    if (etx < 0)
        return -1;
    // Bytes behind the ETX are ignored. The ETX is at index 1 or later, so the character count
    // below is never negative.
    const long frameLen = etx + 1;
    if (frameLen > INT_MAX)
        return -1;
    const int chars = static_cast<int>(frameLen - 2);
    unsigned char* body = src + 1;
    if (dst == src || (!dst && dstLen == 0)) {
        // Convert in place behind the STX, then move the bytes to the start.
        const int limit = dst ? std::min(dstLen, chars) : chars;
        const int n = inner_->ASCIIToBin(body, chars, body, limit);
        if (n > 0)
            std::memmove(src, body, static_cast<size_t>(n));
        return n;
    }
    const int need = std::max(inner_->BinSize(chars), 0);
    if (!LayoutOk(src, static_cast<int>(frameLen), dst, need))
        return -1;
    return inner_->ASCIIToBin(body, chars, dst, dstLen);
}

// Length of the frame at the start of the buffer including its ETX, or 0 when it does not begin
// with STX or has no ETX yet.
unsigned long CFramedASCIIBinConv::ReadToEnd(const unsigned char* buf, unsigned long n)
{
    if (!buf || n == 0 || buf[0] != STX)
        return 0;
    const void* etx = std::memchr(buf, ETX, n);
    return etx ? static_cast<unsigned long>(static_cast<const unsigned char*>(etx) - buf) + 1 : 0;
}
