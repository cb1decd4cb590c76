#pragma once
// The serial ports present on the computer ("COM1" to "COM255"), gathered
// once when the single object is made; never empty ("COM1" when none is
// present).
#include "Tamro32/single/TvSingleton.h"

#include <functional>
#include <string>
#include <vector>

class TvSerialPortNames : public TvSingleton {
    TV_DECLARE_SINGLETON(TvSerialPortNames)

public:
    static constexpr int kMaxPort = 255;

    int GetPortListCount() const { return static_cast<int>(names_.size()); }
    // False (and `name` unchanged) when `index` is not below the count.
    bool GetPortName(int index, std::string& name) const;
    // Appends a name as it is (duplicates too).
    void AddPortNames(const std::string& name);

    // "COMn" for every n whose device path (`pathOf`) is a terminal that is
    // there; "COM1" alone when none is.
    static std::vector<std::string> Gather(const std::function<std::string(const std::string&)>& pathOf);
    // Whether `path` names a terminal device that is there.
    static bool IsPresentTty(const std::string& path);

protected:
    TvSerialPortNames();

private:
    std::vector<std::string> names_;
};
