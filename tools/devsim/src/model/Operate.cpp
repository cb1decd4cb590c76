// The objects of the operation dialogs: momentary values and calibration.
#include "devsim/DeviceModel.h"

#include "devsim/Telegram.h"
#include "model/Fields.h"

namespace devsim {

namespace {

// One above the largest value that five digits can show.
constexpr uint32_t kFieldModulus = 100000;

// Whether `object` is "<head>" followed by `digits` digits and nothing else.
bool Carries(const std::string& object, const char* head, int digits)
{
    const std::string h(head);
    return object.size() == h.size() + static_cast<size_t>(digits) && object.compare(0, h.size(), h) == 0 &&
           (digits == 0 || fields::ReadDigits(object, h.size(), digits).has_value());
}

bool IsCalibration(const std::string& object)
{
    // The last four digits of each head give the length of what follows: "C00003" takes 3 digits,
    // so the whole object has 9 characters.
    return Carries(object, "D00000", 0) || Carries(object, "C00003", 3) || Carries(object, "B00015", 15) ||
           Carries(object, "A00000", 0);
}

} // namespace

void DeviceModel::SetMomentary(const std::array<uint32_t, 6>& values, uint32_t step)
{
    std::lock_guard lock(mutex_);
    momentary_ = values;
    momentaryStep_ = step;
}

std::vector<std::string> DeviceModel::Calibrations() const
{
    std::lock_guard lock(mutex_);
    return calibrations_;
}

void DeviceModel::RefuseCalibration(char type, bool refuse)
{
    std::lock_guard lock(mutex_);
    // Each type is kept at most once, so refusing it twice needs only one release.
    const size_t at = refusedCalibrations_.find(type);
    if (refuse && at == std::string::npos)
        refusedCalibrations_ += type;
    else if (!refuse && at != std::string::npos)
        refusedCalibrations_.erase(at, 1);
}

std::string DeviceModel::Momentary()
{
    std::string answer = "e00030";
    // By reference, because every request moves the values on. Six fields of 5 digits make the 30
    // in the head. A value of 99999 with step 2 is sent as "99999" and is 1 for the next request.
    for (uint32_t& value : momentary_) {
        answer += fields::Digits(value % kFieldModulus, 5);
        value = (value + momentaryStep_) % kFieldModulus;
    }
    return answer;
}

std::string DeviceModel::Calibrate(const std::string& object)
{
    // A refused object is not added to the list that Calibrations returns.
    if (!IsCalibration(object) || refusedCalibrations_.find(object[0]) != std::string::npos)
        return kBusyObject;
    calibrations_.push_back(object);
    return kAckObject;
}

} // namespace devsim
