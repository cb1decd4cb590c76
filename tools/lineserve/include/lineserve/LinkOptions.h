#pragma once
// The line options the simulator programs share:
//   --pty | --device PATH [--baud B] | --tcp PORT [| --link PATH with a pty]
// --device and --tcp leave each other set (a program serves TCP first, then
// the device, else a pty); --pty clears both.
#include <string>

namespace lineserve {

struct LinkOptions {
    std::string device;         // a serial device; empty for none
    unsigned long baud = 9600;  // the device's speed
    long tcp = -1;              // a TCP port on 127.0.0.1 (0: any free); negative for none
    std::string link;           // with a pty: a symbolic link naming it
};

// How a program reads its line options.
struct LinkSyntax {
    // Numbers read as far as they go (strtol), no range checked; otherwise
    // whole decimal numbers, a port 0..65535.
    bool lenient = false;
    bool ptyLink = false;  // --link PATH is an option
};

enum class LinkArg {
    Other,    // not a line option: the caller reads it
    Taken,    // read, with its value
    NoValue,  // the option's value is missing
    BadBaud,  // --baud without a whole number (strict only)
    BadPort,  // --tcp without a port number 0..65535 (strict only)
};

// Reads the option at argv[i] into `o`; on Taken, `i` is at its last word.
LinkArg ReadLinkOption(int argc, char** argv, int& i, LinkOptions& o, LinkSyntax syntax);

// --link with a device or TCP port.
bool LinkWithoutPty(const LinkOptions& o);

// A whole decimal number; false for anything else.
bool WholeNumber(const char* text, unsigned long& value);

} // namespace lineserve
