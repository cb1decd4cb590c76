#pragma once
// A simulated device: it answers request objects at its address (and at the
// address 255 that stands for any) from a table that callers can extend and,
// behind the table, from its model (clock, recording, files); it misbehaves
// on request (busy, silent, the model's faults).
#include "devsim/DeviceModel.h"
#include "devsim/Telegram.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

// The fields of the identification answer; each is padded with blanks or
// cut to its width.
struct Identification {
    std::string order = "ZELSIM-0001-PQ-REC";  // 18 characters
    std::string serial = "000000000000004711"; // 18
    std::string firmware = "V01.02.03";        // 9
    std::string calibration = "150320241030";  // day, month, year, hour, minute in UTC: 12
    std::string frequency = "50";              // network frequency in Hz: 2
};

// The identification answer of the simulated device ("g00062" and 62
// characters: order number, serial number, address, firmware version, date
// of the last calibration, network frequency).
std::string IdentificationObject(uint8_t address, const Identification& fields = {});
// The same with the other fields' defaults and this frequency (two digits).
std::string IdentificationObject(uint8_t address, const std::string& frequency);

// The address a request for any device is sent to.
inline constexpr uint8_t kAnyAddress = 255;

class Device {
public:
    // Objects kept in the log of received requests.
    static constexpr size_t kReceivedKept = 10000;

    // Answers logon ("L00008" + password), logoff ("L10000") and the
    // identification request ("G00000").
    explicit Device(uint8_t address = 1);

    // "P00003nnn" (nnn 1..254) moves the device to that address; it answers
    // from the old one.
    uint8_t Address() const;
    // `reply` answers the request object `request`; with `prefix` every
    // request that begins with `request` (the longest such entry wins over
    // shorter ones; an exact entry wins over all).
    void SetAnswer(const std::string& request, const std::string& reply, bool prefix = false);
    void RemoveAnswer(const std::string& request);
    // Every request of type `type` (its object's first character) is
    // answered with `object` as given (type, sub-type, length digits, data),
    // ahead of the table, the address object and the model; only a busy
    // device answers otherwise.
    void SetTypeAnswer(char type, const std::string& object);
    void RemoveTypeAnswer(char type);
    // The next `count` requests get the busy object (negative: all).
    void SetBusy(int count);
    // A silent device reads and answers nothing.
    void SetSilent(bool silent);
    // The next `count` answers (negative: all) leave `ms` late, each next
    // one `growthMs` later than the one before; the device reads nothing
    // meanwhile, as one that needs that long, and answers in turn.
    void SetDelay(uint32_t ms, int count = -1, uint32_t growthMs = 0);
    // How late the answer just given leaves (counts it); 0: at once.
    uint32_t TakeDelay();
    // Every answer comes behind stray bytes: an STX that starts no
    // telegram and a control byte.
    void SetNoise(bool noise);
    // The next `count` requests (negative: all) are answered with an object
    // of another type: the acknowledge, or the identification to an
    // acknowledged request.
    void SetWrongAnswers(int count);
    // "G00000" is answered with these fields at the device's address.
    void SetIdentification(const Identification& fields);
    // The network frequency its identification answer gives (two digits);
    // the other fields stay.
    void SetFrequency(unsigned hz);

    // The clock, recording and files behind the table.
    DeviceModel& Model() { return model_; }

    // The telegram to send for the received `telegram`, or nullopt (another
    // address, silent, restarting, held, or a request neither the table nor
    // the model knows).
    std::optional<std::string> Answer(const Telegram& telegram);

    // Request objects received at the device's address, oldest first.
    std::vector<std::string> Received() const;
    void ClearReceived();

    // An answer the model holds back (DeviceModel::HoldBlock): whether one
    // waits, waiting up to `ms` for it.
    bool WaitHeld(int ms);
    // The held answer's telegram for the caller to send; nullopt when none waits.
    std::optional<std::string> TakeHeld();

    // Logons ("L00008" and 8 characters) and logoffs ("L10000") received,
    // the password of the last logon (blanks kept), and whether the last of
    // the two was a logon.
    int Logons() const;
    int Logoffs() const;
    std::optional<std::string> LastPassword() const;
    bool LoggedOn() const;

    uint64_t Requests() const;
    uint64_t Answers() const;
    uint64_t Unknown() const;
    // Requests at its address left unanswered while silent or restarting.
    uint64_t Ignored() const;

private:
    // The answer to an address object; nullopt for another object.
    std::optional<std::string> MoveAddress(const std::string& object);
    // The telegram of `object` from `from` as the device sends it now.
    std::string Send(uint8_t from, const std::string& object);
    // `object`, or one of another type while wrong answers are due.
    std::string Misanswer(const std::string& object);

    DeviceModel model_;
    mutable std::mutex mutex_;
    std::condition_variable heldChanged_;
    std::optional<std::string> held_;
    std::deque<std::string> received_;
    uint8_t address_;
    std::map<std::string, std::string> exact_;
    std::map<std::string, std::string> prefixes_;
    std::map<char, std::string> types_;
    int busy_ = 0;
    int logons_ = 0;
    int logoffs_ = 0;
    bool loggedOn_ = false;
    std::optional<std::string> password_;
    Identification identification_;
    bool silent_ = false;
    uint32_t delayMs_ = 0;
    uint32_t delayGrowthMs_ = 0;
    int delayed_ = 0;
    bool noise_ = false;
    int wrongAnswers_ = 0;
    uint64_t requests_ = 0;
    uint64_t answers_ = 0;
    uint64_t unknown_ = 0;
    uint64_t ignored_ = 0;
};

} // namespace devsim
