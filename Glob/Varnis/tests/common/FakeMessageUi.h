#pragma once
// Answers the archive's message boxes and records them and the help calls.
#include "Varnis/PQMessageBox.h"

#include <string>
#include <utility>
#include <vector>

namespace varnistest {

class FakeMessageUi : public IVarnisMessageUi {
public:
    int ShowMessage(const std::string& text) override
    {
        messages.push_back(text);
        return answer;
    }
    void ShowHelp(const std::string& helpFile, unsigned long context) override
    {
        help.emplace_back(helpFile, context);
    }

    int answer = 1;
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, unsigned long>> help;
};

// Installs a UI for its lifetime.
class ScopedMessageUi {
public:
    explicit ScopedMessageUi(IVarnisMessageUi& ui) : previous_(SetVarnisMessageUi(&ui)) {}
    ~ScopedMessageUi() { SetVarnisMessageUi(previous_); }
    ScopedMessageUi(const ScopedMessageUi&) = delete;
    ScopedMessageUi& operator=(const ScopedMessageUi&) = delete;

private:
    IVarnisMessageUi* previous_;
};

} // namespace varnistest
