#pragma once
// Runs a compiled program against a text.
//
// Backtracking uses an explicit stack of choice points instead of recursion,
// and every match has a budget of steps and stacked choice points: a match
// that exceeds it fails with kErrMatchLimit instead of exhausting the thread's
// stack or running for minutes.
#include <vector>

#include "regex/RegProgram.h"

namespace regex {

constexpr long kMaxMatchSteps = 10'000'000;
constexpr size_t kMaxMatchDepth = 200'000;

// The leftmost place of a pattern without choices in `text`, or null.
const char* FindRun(const PlainForm& run, const char* text);

class CRegMatcher : public CRegProgramAccessor {
public:
    explicit CRegMatcher(const CRegProgram& program);
    ~CRegMatcher();
    CRegMatcher(const CRegMatcher&) = delete;
    CRegMatcher& operator=(const CRegMatcher&) = delete;

    // Searches `text` for the leftmost match. On success the tables hold the
    // entries up to the program's Groups() (null = not set). On failure
    // GetError() tells whether a consistency failure or the budget ended the
    // search.
    bool Execute(const char* text);

    const char* Start(int i) const { return m_starts[i]; }
    const char* End(int i) const { return m_ends[i]; }

    enum FrameType : uint8_t { kAlt, kRepeat, kMarkOpen, kMarkClose };
    struct Frame {
        FrameType type;
        uint8_t n;            // sub-expression of a mark
        int min;              // least count of a repeat
        int count;            // count of a repeat being tried
        const uint8_t* node;  // next alternative's branch, or the repeat node
        const char* pos;      // input position to resume from
    };

private:
    // The largest stack kept for the thread's next match.
    static constexpr size_t kKeptDepth = 4096;

    static bool ContainsFolded(const char* text, const std::string& lower);
    bool Try(const char* at);
    bool Run(const uint8_t* scan);
    bool Backtrack(const uint8_t*& scan);
    bool StartRepeat(const uint8_t* node);
    int Repeat(const uint8_t* node);
    char NextLiteralChar(const uint8_t* node) const;
    bool Push(const Frame& f);
    bool CountStep();
    void RecordMarks();
    bool Fail(int error)
    {
        SetError(error);
        return false;
    }
    // Ends the whole search (budget or consistency failure).
    bool Abort(int error)
    {
        m_aborted = true;
        return Fail(error);
    }

    const CRegProgram& m_program;
    const char* m_input = nullptr;
    const char* m_bol = nullptr;
    const char* m_starts[kSubExp];  // set by each attempt
    const char* m_ends[kSubExp];
    std::vector<Frame> m_stack;
    long m_steps = 0;
    bool m_aborted = false;
};

}  // namespace regex
