#pragma once
// The statistic page shown beside the trees of the configuration and data
// management dialogs: a title and report lines. A stand-in with the calls
// the dialogs make, until the statistic dialog of the library takes its place.
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;

namespace varnisui {

class StatisticView : public QWidget {
public:
    explicit StatisticView(QWidget* parent);
    void SetName(const std::string& name);
    std::vector<std::string>& Lines() { return lines_; }
    // Shows the lines given so far.
    void ShowLines();
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    std::vector<std::string> lines_;
    QLabel* title_;
    QPlainTextEdit* text_;
};

} // namespace varnisui
