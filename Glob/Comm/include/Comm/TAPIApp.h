#pragma once
// The process's telephony application: line devices are AT-command modems
// (V.250) on serial lines, listed in the settings store. It opens their
// lines, dials, answers and drops data calls with AT commands, and its event
// thread reads the modems' results and turns them into the line states and
// end results of CTAPILine that the modem port reads.
//
// The modems, one key per modem, numbered from 1 without gaps:
// "SOFTWARE\Valdrin\Zel\Modems\<n>" (file Valdrin/Zel/Modems.ini, section
// [<n>]), each value the user's where the user's settings have it, else the
// machine's (Comm/ModemSettings.h). The list ends at the first number that
// has neither a name nor a device. Values:
//   "Name"        the line name ports are configured with ("Linename = ...")
//   "Device"      the serial device: a path, or "COMn" (sys::SerialDevicePath)
//   "Init"        the init command line, answered with OK (default "ATZ")
//   "DialPrefix"  put between "ATD" and the number (default "T")
//   "ISDN"        1 for an ISDN adapter (default 0)
//   "Speed"       the line speed in bit/s (default 115200)
//   "DialTimeout" seconds a dial or an answer may take to connect (default
//                 120; 0: no limit); then the line ends with 0xC00CA
// A modem without a device cannot be used (0xC0003); one without a name has
// no line name (0xC006B).
//
// Lock order: a port's lock, then the application lock, then a line's lock.
// The event thread never takes a port's lock; it only signals line events.
// The event thread shares the lines and the application lock with the
// application: a thread given up on at the stop keeps them alive until it
// ends, and the lines are dropped by whichever lets go last.
#include "Comm/TAPILine.h"
#include "platform/sys/Thread.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace comm {
// Result codes of component 12 (CommTAPI).
inline constexpr uint32_t TapiEC(uint32_t n) { return 0xC0000 + (n & 0xFFFF); }
inline constexpr uint32_t kErrTapiNoEvent = 0xC0000;
inline constexpr uint32_t kErrTapiGeneral = 0xC0001;
inline constexpr uint32_t kErrTapiDeviceIndex = 0xC0002;
inline constexpr uint32_t kErrTapiApiVersion = 0xC0003;
inline constexpr uint32_t kErrTapiNoLineName = 0xC0004;
inline constexpr uint32_t kErrTapiCommState = 0xC0005;
inline constexpr uint32_t kErrTapiCallIdle = 0xC0008;
inline constexpr uint32_t kErrTapiBusy = 0xC0009;
inline constexpr uint32_t kErrTapiSpecialInfo = 0xC000A;
inline constexpr uint32_t kErrTapiWriteFailed = 0xC000B;
inline constexpr uint32_t kErrTapiInvalLineHandle = 0xC0071;
// The stop event of the event thread could not be made.
inline constexpr uint32_t kErrStopEvent = 0x10C;

// TAPI's error numbers and disconnect modes that the modem layer reports.
inline constexpr uint32_t kLineErrNoDevice = 0x80000042;
inline constexpr uint32_t kLineErrOperationFailed = 0x80000048;
inline constexpr uint32_t kLineErrResourceUnavail = 0x8000004B;
inline constexpr uint32_t kDisconnectNormal = 0x1;
inline constexpr uint32_t kDisconnectBusy = 0x20;
inline constexpr uint32_t kDisconnectNoAnswer = 0x40;
inline constexpr uint32_t kDisconnectBadAddress = 0x80;
inline constexpr uint32_t kDisconnectUnavail = 0x800;
inline constexpr uint32_t kDisconnectNoDialtone = 0x1000;

// The result code of a TAPI error number (0xC0064 .. 0xC0073); logged.
uint32_t MapLineErr(uint32_t lineErr);
// The result code of a disconnect mode (0xC00C8 .. 0xC00CE); logged.
uint32_t MapDisconnectMode(uint32_t mode);

// The dialable string is translated into a buffer of this size: a 40-byte
// header, then the dialable and the displayable string, each with a
// closing zero.
inline constexpr size_t kTranslateOutputSize = 1040;
// Collects a modem's bytes into result lines: true when `c` ends a line
// (CR or LF) that holds more than blanks, with that line trimmed in
// `result`. `pending` keeps at most kMaxResultLine bytes, the newest.
inline constexpr size_t kMaxResultLine = 256;
bool TakeModemResult(std::string& pending, char c, std::string& result);

// 0 when `number` holds only dial characters (digits, "*#,+WPT", blanks)
// and prefix and number fit the translation; else 0xC0001.
uint32_t CheckDialString(std::string_view prefix, std::string_view number);
} // namespace comm

class CTAPIApp {
public:
    struct TAPIDeviceInfoTp {
        bool valid = false;       // a device is configured
        bool unavailable = true;  // no line name
        uint32_t result = 0;      // its failure while the list was filled
        std::string name;
        std::string device;       // as configured ("COMn" or a path)
        std::string init = "ATZ";
        std::string dialPrefix = "T";
        bool isdn = false;
        uint32_t baud = 115200;
        uint32_t dialTimeoutMs = kDefaultDialTimeoutMs;
    };

    // Settings key of the modem list; "<kModemsKey>\<n>" is modem n.
    static constexpr const char* kModemsKey = "SOFTWARE\\Valdrin\\Zel\\Modems";
    static constexpr uint32_t kMaxDevices = 256;
    static constexpr uint32_t kDefaultDialTimeoutMs = 120000;
    // How long StopEventThread waits for the event thread.
    static constexpr uint32_t kStopWaitMs = 5000;

    // A modem's serial line, not yet opened.
    using SerialFactory = std::function<std::unique_ptr<sys::SerialLine>()>;

    // Nothing starts before Init.
    explicit CTAPIApp(uint32_t stopWaitMs = kStopWaitMs);
    // Stops the event thread, drops every line.
    ~CTAPIApp();
    CTAPIApp(const CTAPIApp&) = delete;
    CTAPIApp& operator=(const CTAPIApp&) = delete;

    // Reads the modem list and starts the event thread, once: every later
    // call gives the first call's result.
    uint32_t Init();
    // Sets the stop event and waits for the thread up to kStopWaitMs; true
    // when it ended (also when none ran). The thread blocks nowhere but in
    // its wait, which the stop event ends.
    bool StopEventThread();
    bool EventThreadRunning() const;

    uint32_t GetNumDevs();
    uint32_t GetDeviceName(unsigned long index, std::string& name);
    // The first device whose name equals `name` exactly.
    bool FindDevice(const char* name, int& index);
    // Init, then the device of `lineName`: 0xC0004 for an empty name or one
    // that no modem has.
    uint32_t FindLine(const char* lineName, int& deviceId);
    // The value of key "LineName" (any case) of a port configuration; a
    // parse failure is the result, an empty name gives 0xC0004.
    static uint32_t LineNameOfConfig(const char* cfg, std::string& lineName);
    // True for a modem with the ISDN flag (the bearer mode multi-use), else
    // when the name, upper-cased, holds "ISDN".
    bool ConnectedToISDN(const std::string& lineName);
    // The modem settings dialog that the program's UI sets: it shows modem
    // `deviceId` (-1: the first) over `owner` and gives true when the user
    // saved. Called on the UI thread.
    using SettingsDialog = std::function<bool(int deviceId, void* owner)>;
    static void SetSettingsDialog(SettingsDialog dialog);
    static bool HasSettingsDialog();
    // The settings dialog, then the list read again when the user saved; 0,
    // or the failure of that read. Without a dialog both log that the modems
    // are set in the settings and give 0.
    uint32_t ConfigDialog(unsigned long deviceId, void* owner);
    uint32_t ConfigProvider(void* owner);
    // Init, then the modem list read again. Open lines keep the modem they
    // opened; a modem keeps its number (the settings dialog changes modems
    // in place and adds new ones after them).
    uint32_t ReloadDevices();

    // Opens the device's line and dials `number`, or with a null number
    // waits for calls (and answers the first RING). The number is checked
    // before anything is opened or sent (CheckDialString; an empty one is
    // refused). A device that cannot be opened gives the code of TAPI's
    // LINEERR_NODEVICE (missing), LINEERR_RESOURCEUNAVAIL (in use, no
    // permission) or LINEERR_OPERATIONFAILED.
    uint32_t MakeCall(HLINE& line, unsigned long deviceId, const char* number);
    // Drops the call (DTR low, the line closed) and removes the line; both
    // forms end with lineState 0. A line that is gone already gives 0.
    uint32_t CloseLine(HLINE& line, int& lineState, bool waitForReply);
    // 0 always; for an unknown line result is 0xC0071 and state unchanged.
    // A dial or an answer past its time-out ends here with 0xC00CA.
    uint32_t GetLineState(HLINE line, int& state, uint32_t& result);
    // The connected line's descriptor; 0xC0001 and -1 for an unknown line
    // or one not connected.
    uint32_t GetCommHandle(HLINE line, intptr_t& handle);
    // The line's event; 0xC0001 and null for an unknown line.
    uint32_t GetLineEvent(HLINE line, std::shared_ptr<sys::Event>& event);
    uint32_t RemoveLine(HLINE line);
    // The port hands over what it received on the connected line: a modem
    // that lost the carrier says "NO CARRIER" there (the line has no
    // carrier signal of its own), and the line then ends with the code of
    // the disconnect mode NORMAL. 0xC0001 for an unknown line.
    uint32_t CheckReceivedData(HLINE line, const void* data, size_t size);
    // Discards the line's unsent (`tx`) and unread (`rx`) bytes; 0xC0001
    // for an unknown line, else 0 or 0x1001A.
    uint32_t PurgeLine(HLINE line, bool tx, bool rx);
    // Open lines (for tests).
    size_t LineCount();
    // The serial lines of the lines opened next (for tests; default termios).
    void SetSerialFactory(SerialFactory factory);

private:
    using LinePtr = std::shared_ptr<CTAPILine>;

    // What the event thread uses: the application lock and the lines.
    struct Core {
        ~Core();

        void TAPIEvents(sys::Event& stop);
        void AnalyseTAPIEvent(const std::vector<LinePtr>& lines);
        // Reads and handles what a line's modem sent; false when the line is gone.
        bool ServeLine(const LinePtr& line);
        void OnResult(const LinePtr& line, const std::string& result);
        // Under both locks: the dial command goes out, or the line waits for
        // calls; false when the modem cannot be written.
        bool StartCall(const LinePtr& line);
        void Connected(const LinePtr& line);
        HCALL NewCallHandle();
        void Fail(const LinePtr& line, uint32_t code);
        static bool SendCommand(CTAPILine& line, const std::string& command);
        // Under the application lock: takes the line out of the maps and
        // gives its serial line (DTR low) to the caller, who lets it go
        // (closes it) after the lock: a serial driver may wait in close.
        std::unique_ptr<sys::SerialLine> RemoveLocked(const LinePtr& line);

        std::mutex m_Lock; // the application lock
        std::map<HLINE, LinePtr> m_Lines;
        std::map<uint32_t, LinePtr> m_Requests;
        std::map<HCALL, LinePtr> m_Calls;
        uint32_t m_NextRequest = 1;
        HCALL m_NextCall = 1;
        // Set when the line list changes, so the event thread waits on the new set.
        std::unique_ptr<sys::Event> m_Wake;
    };

    uint32_t FillTAPIInfoListWithDevCaps();
    uint32_t RunSettingsDialog(int deviceId, void* owner);
    uint32_t StartEventThread();
    // Under the application lock: the line stays alive while the caller
    // holds the pointer, even when the event thread removes it. Requests and
    // calls are looked up by the event thread under the same lock.
    LinePtr FindByHandle(HLINE line);
    // Under the line lock.
    static void CheckDialTimeout(CTAPILine& line);
    // Under the application lock.
    uint32_t OpenSerial(const TAPIDeviceInfoTp& info, std::unique_ptr<sys::SerialLine>& serial);

    // Guards the start and stop of the event thread too.
    mutable std::mutex m_InitLock;
    bool m_Initialised = false;
    uint32_t m_InitResult = 0;
    const uint32_t m_StopWaitMs;

    const std::shared_ptr<Core> m_Core;
    // Under the application lock.
    std::vector<TAPIDeviceInfoTp> m_Devices;
    HLINE m_NextLine = 1;
    SerialFactory m_SerialFactory;

    sys::Thread m_Thread;
};
