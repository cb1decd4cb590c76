#pragma once
// The pattern parser and its two passes: sizing and emitting.
#include "regex/RegProgram.h"

namespace regex {

// Flags passed upwards for each parsed element.
enum ParseFlags : int {
    kWorst = 0,
    kHasWidth = 1,   // cannot match the empty text
    kSimple = 2,     // matches exactly one character
    kSpStart = 4,    // starts with a '*' or '+' piece
};

class CRegCompilerBase : public CRegProgramAccessor {
public:
    virtual ~CRegCompilerBase() = default;

    // Parses the whole pattern; false (with the error text set) on failure.
    // `flags` receives the flags of the top level.
    bool Parse(const char* pattern, int& flags);
    // The highest sub-expression number of the pattern parsed.
    int Groups() const { return m_nextParen - 1; }

protected:
    virtual void EmitByte(uint8_t b) = 0;
    virtual uint8_t* EmitNode(uint8_t kind) = 0;
    virtual void InsertNode(uint8_t kind, uint8_t* operand) = 0;
    virtual void SetTail(uint8_t* chain, uint8_t* target) = 0;
    virtual void SetOperandTail(uint8_t* branch, uint8_t* target) = 0;

private:
    uint8_t* ParseExpression(bool paren, int& flags);
    uint8_t* ParseBranch(int& flags);
    uint8_t* ParsePiece(int& flags);
    uint8_t* ParseAtom(int& flags);
    uint8_t* ParseClass();
    uint8_t* ParseLiteralRun(int& flags);
    uint8_t* Fail(int error)
    {
        SetError(error);
        return nullptr;
    }

    const char* m_parse = nullptr;
    int m_nextParen = 1;
};

// Sizing pass: counts the bytes of the program.
class CRegValidator : public CRegCompilerBase {
public:
    int Size() const { return m_size; }

protected:
    void EmitByte(uint8_t) override { ++m_size; }
    uint8_t* EmitNode(uint8_t) override
    {
        m_size += kNodeSize;
        return m_dummy;
    }
    void InsertNode(uint8_t, uint8_t*) override { m_size += kNodeSize; }
    void SetTail(uint8_t*, uint8_t*) override {}
    void SetOperandTail(uint8_t*, uint8_t*) override {}

private:
    int m_size = 1;  // the check byte
    uint8_t m_dummy[kNodeSize] = {kNothing, 0, 0};
};

// Emitting pass: writes the nodes into a buffer of the counted size.
class CRegCompiler : public CRegCompilerBase {
public:
    CRegCompiler(uint8_t* buffer, int size);

protected:
    void EmitByte(uint8_t b) override;
    uint8_t* EmitNode(uint8_t kind) override;
    void InsertNode(uint8_t kind, uint8_t* operand) override;
    void SetTail(uint8_t* chain, uint8_t* target) override;
    void SetOperandTail(uint8_t* branch, uint8_t* target) override;

private:
    uint8_t* m_begin;
    uint8_t* m_end;  // one behind the buffer
    uint8_t* m_pos;
};

}  // namespace regex
