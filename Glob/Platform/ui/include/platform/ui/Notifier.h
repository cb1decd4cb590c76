#pragma once
// How a common control tells its dialog about an event: the notification
// code goes out through the sink (the control's signal, which the dialog
// routes to its handler table), and the details of the event (and the
// handler's answer) stay with the control while the handler runs.
#include <functional>
#include <utility>

namespace ui {

template <class Details>
class Notifier {
public:
    using Sink = std::function<void(unsigned code)>;

    explicit Notifier(Sink sink) : sink_(std::move(sink)) {}

    // The handler's answer (0 when it gave none). Nested notifications keep
    // the outer one's details and answer.
    int Send(unsigned code, Details details)
    {
        if (!sink_)
            return 0;
        Details outer = std::exchange(details_, std::move(details));
        int outerResult = std::exchange(result_, 0);
        sink_(code);
        details_ = std::move(outer);
        return std::exchange(result_, outerResult);
    }
    const Details& Current() const { return details_; }
    void SetResult(int result) { result_ = result; }

private:
    Sink sink_;
    Details details_{};
    int result_ = 0;
};

} // namespace ui
