#pragma once
// Log lines go to a file in a temporary directory for the life of the object.
#include "Util/Log.h"
#include "testsupport/TempDir.h"

#include <sstream>
#include <string>

namespace commtest {

class LogCapture {
public:
    LogCapture() { EnableLogOutput(0xFFFFFFFFu, path_.c_str()); }
    ~LogCapture() { DisableLogOutput(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string Text() const { return testsupport::ReadFile(path_); }
    bool Has(const std::string& part) const { return Text().find(part) != std::string::npos; }
    // Lines that hold `part`.
    long Lines(const std::string& part) const
    {
        std::istringstream text(Text());
        long count = 0;
        for (std::string line; std::getline(text, line);)
            count += line.find(part) != std::string::npos;
        return count;
    }

private:
    testsupport::TempDir dir_;
    std::string path_ = dir_ / "comm.log";
};

} // namespace commtest
