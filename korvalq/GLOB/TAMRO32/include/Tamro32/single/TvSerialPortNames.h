#pragma once
// The serial ports present on the computer ("COM1" to "COM255", then the
// other serial devices by their stable paths), gathered once when the single
// object is made; never empty ("COM1" when no COMn port is present).
#include "Tamro32/single/TvSingleton.h"

#include "platform/sys/SerialDevices.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class TvSerialPortNames : public TvSingleton {
    TV_DECLARE_SINGLETON(TvSerialPortNames)

public:
    static constexpr int kMaxPort = 255;

    int GetPortListCount() const { return static_cast<int>(ports_.size()); }
    // False (and `name` unchanged) when `index` is not below the count.
    bool GetPortName(int index, std::string& name) const;
    // The device's product name ("" for COMn and unknown ones); false as
    // GetPortName.
    bool GetPortProduct(int index, std::string& product) const;
    // Appends a name as it is (duplicates too), with its product name.
    void AddPortNames(const std::string& name, const std::string& product = {});

    // A listed port the user may not open, and the group that may.
    struct Refused {
        std::string name;
        std::string group;
    };
    // The gathered ports the user may not open; once per object (a later
    // call gives none), so that the user is told once.
    std::vector<Refused> TakeRefusedPorts();
    // The group whose members may open `path` when the user may not (the
    // device's group, "dialout" when it has none); nullopt when the user may.
    using AccessCheck = std::function<std::optional<std::string>(const std::string& path)>;
    // Test seam: the check of the object made next (null: the real one).
    static void SetAccessCheck(AccessCheck check);

    // "COMn" for every n whose device path (`pathOf`) is a terminal that is
    // there; "COM1" alone when none is.
    static std::vector<std::string> Gather(const std::function<std::string(const std::string&)>& pathOf);
    struct Port {
        std::string name;
        std::string product;
    };
    // Gather's names, then each of `devices` that no listed COMn name
    // reaches, by its path to store (the by-id one where there is one).
    static std::vector<Port> GatherAll(const std::function<std::string(const std::string&)>& pathOf,
                                       const std::vector<sys::SerialDevice>& devices);
    // Test seam: where the object made next looks for devices (default: the
    // machine's folders).
    static void SetDeviceRoots(const sys::SerialRoots& roots);
    // Whether `path` names a terminal device that is there.
    static bool IsPresentTty(const std::string& path);

protected:
    TvSerialPortNames();

private:
    std::vector<Port> ports_;
    std::vector<Refused> refused_;
};
