#pragma once
// Converters between binary bytes and a printable form for links that carry
// only printable characters.
//
// Conversion results: the number of bytes written to `dst`; 0 when the input
// is too short to give anything; -1 when `dst` is too small, when the output
// area overlaps the input other than exactly in place (dst == src), or when
// a frame is malformed. Nothing is logged or thrown.
#include <memory>

class CFramedASCIIBinConv;

class CASCIIBinConv {
public:
    virtual ~CASCIIBinConv() = default;

    // A null `dst` with a `dstLen` of 0 converts in place.
    virtual int ASCIIToBin(unsigned char* src, int srcLen, unsigned char* dst, int dstLen) = 0;
    virtual int BinToASCII(const unsigned char* src, int srcLen, unsigned char* dst, int dstLen) = 0;
    // Number of characters that `binLen` bytes become.
    virtual int ASCIISize(int binLen) = 0;
    // Number of bytes that `asciiLen` characters give.
    virtual int BinSize(int asciiLen) = 0;

protected:
    // A new converter of the same kind as `other`, or null when `other` is
    // not of this kind (or cannot serve as an inner converter).
    virtual std::unique_ptr<CASCIIBinConv> Copy(CASCIIBinConv* other) = 0;

    friend class CFramedASCIIBinConv;
};

// Three bytes become four characters in 0x40..0x7F: a head character with the
// top two bits of each byte, then the low six bits of each byte.
class CCommASCIIBinConv : public CASCIIBinConv {
public:
    CCommASCIIBinConv() = default;
    ~CCommASCIIBinConv() override = default;

    int ASCIIToBin(unsigned char* src, int srcLen, unsigned char* dst, int dstLen) override;
    int BinToASCII(const unsigned char* src, int srcLen, unsigned char* dst, int dstLen) override;
    // ceil(4n / 3) for n >= 1 (-1 when that exceeds the int range), n otherwise.
    int ASCIISize(int binLen) override;
    // floor(3n / 4) for n >= 1, n otherwise.
    int BinSize(int asciiLen) override;

protected:
    std::unique_ptr<CASCIIBinConv> Copy(CASCIIBinConv* other) override;
};

// Wraps a converter's output between STX (0x02) and ETX (0x03).
class CFramedASCIIBinConv : public CASCIIBinConv {
public:
    static constexpr unsigned char STX = 0x02;
    static constexpr unsigned char ETX = 0x03;

    // Keeps a copy of `inner` made by its own kind; the caller keeps `inner`.
    // Without a usable inner converter every conversion gives -1.
    explicit CFramedASCIIBinConv(CASCIIBinConv* inner);
    ~CFramedASCIIBinConv() override = default;

    CFramedASCIIBinConv(const CFramedASCIIBinConv&) = delete;
    CFramedASCIIBinConv& operator=(const CFramedASCIIBinConv&) = delete;

    // `src` must start with STX; the characters up to the first ETX within
    // `srcLen` bytes (a negative `srcLen` means no limit) are converted.
    int ASCIIToBin(unsigned char* src, int srcLen, unsigned char* dst, int dstLen) override;
    int BinToASCII(const unsigned char* src, int srcLen, unsigned char* dst, int dstLen) override;
    int ASCIISize(int binLen) override;
    int BinSize(int asciiLen) override;

    virtual unsigned char GetStartDelimiter() { return STX; }
    // Length of the frame at the start of `buf` (through the first ETX), or 0
    // when there is none within `n` bytes.
    virtual unsigned long ReadToEnd(const unsigned char* buf, unsigned long n);

protected:
    // Null: a framed converter cannot be framed again.
    std::unique_ptr<CASCIIBinConv> Copy(CASCIIBinConv* other) override;

private:
    std::unique_ptr<CASCIIBinConv> inner_;
};
