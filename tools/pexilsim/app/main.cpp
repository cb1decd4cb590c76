// Serves a simulated PEXILi card in a shared window until standard input
// ends: pexilsim <window name> <card address hex> [<DPM size KB>]
// Lines of input "deliver <line> <text>" put text into a line's ring;
// "sent <line>" prints what the line has transmitted.
#include "pexilsim/Card.h"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: pexilsim <window name> <card address hex> [<DPM size KB>]\n";
        return 2;
    }
    uint32_t address = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16));
    uint32_t dpm = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 32;
    if (address < pexili::kWindowBase || address > pexili::kWindowEnd || (dpm != 16 && dpm != 32)) {
        std::cerr << "pexilsim: bad card address or DPM size\n";
        return 2;
    }
    pexilsim::Card card(argv[1], address, dpm);
    if (!card.Running()) {
        std::cerr << "pexilsim: the window cannot be opened\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string word;
        int n = 0;
        in >> word >> n;
        if (word == "deliver") {
            std::string text;
            std::getline(in >> std::ws, text);
            std::cout << (card.Deliver(n, text) ? "ok" : "closed") << std::endl;
        } else if (word == "sent") {
            std::cout << card.Sent(n) << std::endl;
        }
    }
    return 0;
}
