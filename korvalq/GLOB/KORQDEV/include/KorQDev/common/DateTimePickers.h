#pragma once
// The date-time pickers of a page by control id, without Qt: their local
// date-times and display formats. The page keeps them in memory until the
// Qt side hands it the dialog's pickers.
#include "Varnis/OleDateTime.h"

#include <map>
#include <string>

namespace kordev {

class DateTimePickers {
public:
    virtual ~DateTimePickers() = default;
    virtual COleDateTime Get(int id) const = 0;
    virtual void Set(int id, const COleDateTime& time) = 0;
    // Display format in the Windows picker notation ("dd.MM.yyyy").
    virtual void SetFormat(int id, const std::string& format) = 0;
};

class MemoryDateTimePickers : public DateTimePickers {
public:
    COleDateTime Get(int id) const override;
    void Set(int id, const COleDateTime& time) override { times_[id] = time; }
    void SetFormat(int id, const std::string& format) override { formats_[id] = format; }
    std::string Format(int id) const;
    const std::map<int, COleDateTime>& Times() const { return times_; }
    const std::map<int, std::string>& Formats() const { return formats_; }

private:
    std::map<int, COleDateTime> times_;
    std::map<int, std::string> formats_;
};

} // namespace kordev
