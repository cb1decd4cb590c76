/*
 * A read-only page with a title and unwrapped report lines. SetName shows at once, while lines
 * added through Lines() appear only at the next ShowLines.
 */
#include "common/StatisticView.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace varnisui {

StatisticView::StatisticView(QWidget* parent) : QWidget(parent)
{
    title_ = new QLabel(this);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title_);
    layout->addWidget(text_);
}

void StatisticView::SetName(const std::string& name)
{
    name_ = name;
    title_->setText(QString::fromStdString(name));
}

void StatisticView::ShowLines()
{
    QString all;
    // The whole text is rebuilt from lines_ and replaces what was shown, so repeated calls don't
    // duplicate lines.
    for (const std::string& line : lines_)
        all += QString::fromStdString(line) + QLatin1Char('\n');
    text_->setPlainText(all);
}

} // namespace varnisui
