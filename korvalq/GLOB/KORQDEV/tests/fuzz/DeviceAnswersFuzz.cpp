// What a device answers over an ASCII link: the input, cut at each LF, is
// the sequence of answers a measured-value receive gets (the last answer
// repeats); the whole input is also read as a status file, compacted as a
// parameter text and decoded as measured-value records. Nothing may read
// past its buffer, and a receive must end.
#include "KorQDev/connection/KorQDevSerialConnection.h"
#include "KorQDev/connection/KorvalFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Answers each job at once with the next scripted answer; an empty one
// stands for a time-out.
class ScriptedConnection : public CKorQDevSerialConnection {
public:
    explicit ScriptedConnection(std::vector<std::string> answers) : m_Answers(std::move(answers)) {}

    uint32_t StartJob(const void*, uint32_t, const char*, CommResTp& record, uint32_t, const WndMsgTp*, int, int,
                      bool, CRedirConnection*, uint16_t) override
    {
        static const std::string kNone;
        const std::string& answer = m_Next < m_Answers.size() ? m_Answers[m_Next++] : kNone;
        record.m_Data.Recycle();
        record.m_Data.AddTail(static_cast<unsigned long>(answer.size()), answer.data());
        record.m_UserValue = 0;
        record.SetEndResult(answer.empty() ? 0x10008 : 0);
        return 0;
    }

private:
    std::vector<std::string> m_Answers;
    size_t m_Next = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    KorQStatusSerial status(input.data(), input.size());
    (void)status.GetMeasState();
    (void)kordev::CompactIniText(input);
    CSerialMeasValMem records;
    records.AddTail(static_cast<unsigned long>(input.size()), input.data());
    long index = 0;
    SReceivedValue value;
    while (records.GetNextValue(index, value)) {
    }

    std::vector<std::string> answers;
    size_t start = 0;
    for (size_t at; (at = input.find('\n', start)) != std::string::npos; start = at + 1)
        answers.push_back(input.substr(start, at - start));
    answers.push_back(input.substr(start));
    ScriptedConnection connection(std::move(answers));
    (void)connection.ReadMeasuredValues();
    std::unique_ptr<CMeasValMem> values;
    connection.GetMeasValMem(values);
    index = 0;
    while (values->GetNextValue(index, value)) {
    }
    return 0;
}
