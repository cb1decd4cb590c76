#pragma once
// What a device file transfer shows of its progress: a bar with a range and
// a position, and whether the user cancelled. The progress window of the
// user interface stands behind it; core code never sees the window.
namespace kordev {

class TransferProgress {
public:
    virtual ~TransferProgress() = default;
    virtual void SetRange(int lower, int upper) = 0;
    virtual void SetPos(int pos) = 0;
    virtual bool IsCanceled() const = 0;
};

} // namespace kordev
