#pragma once
// The device menu's commands: which device command each runs, when it is
// enabled, and what its result shows.
#include <cstdint>

namespace korqpar {

// Command ids of the program.
namespace cmd {
inline constexpr unsigned kNew = 57600, kOpen = 57601, kSave = 57603, kSaveAs = 57604,
                          kPrintSetup = 57606, kPrint = 57607, kPrintDirect = 57608,
                          kPrintPreview = 57609, kRecentFile = 57616, kAbout = 57664, kExit = 57665,
                          kHelpTopics = 57667, kContextHelp = 57669, kHelp = 57670,
                          kDefaultHelp = 57671, kToolbar = 59392, kStatusBar = 59393,
                          kLanguage = 32781, kFullPar = 32809, kMeasPar = 32808,
                          kConfigureDevConnection = 32807, kConfigure = 32773,
                          kConfigureConnection = 32779, kReceiveSettings = 32772,
                          kStopTransfer = 32813, kResumeTransfer = 32814;
} // namespace cmd

// What became of a command handed to the main window.
enum class CommandResult {
    Done,    // it ran (its outcome shows as it does from the menu)
    Refused, // disabled now, or the window takes no input (a device command or a modal window)
    Unknown, // not a command of the main window
};

// The condition besides "the device can execute the command".
enum class Need { Any, Full, Measurement, ModemMeasurement, Redirector };

struct DocCommand {
    unsigned id;
    int command; // device command number
    Need need;
};

// The entry of a menu id that runs a device command; null for others.
const DocCommand* FindDocCommand(unsigned id);

struct ResultMessage {
    enum class Kind { None, String, ErrorText } kind = Kind::None;
    unsigned stringId = 0;
    bool information = false; // information icon
};
// What a device command's result shows.
ResultMessage ResultMessageFor(int command, uint32_t code);

} // namespace korqpar
