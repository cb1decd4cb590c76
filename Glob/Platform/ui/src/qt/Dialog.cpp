/*
 * Builds a dialog of Qt widgets from a resource template and lets its code work with control ids
 * and Windows notification codes. Build creates and places the controls; their signals all go to
 * Dispatch, which finds the registered handler or falls back to OnOK and OnCancel. The item
 * functions look a widget up by id and act according to its Qt type. UpdateData runs
 * DoDataExchange with a DataExchange that carries values between controls and variables in one
 * direction, and reports whether all of them could be read. OnInitDialog fills the controls this
 * way before the dialog is shown.
 */
#include "platform/ui/Dialog.h"

#include "platform/res/ResourceChain.h"
#include "platform/ui/DateTimeCtrl.h"
#include "platform/ui/DialogFont.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/QtLanguage.h"
#include "platform/ui/SpinButtonCtrl.h"
#include "platform/ui/TreeCtrl.h"
#include "platform/ui/UiService.h"
#include "qt/ControlLayout.h"
#include "qt/WindowsLook.h"

#include "Util/Log.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTimerEvent>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace ui {

namespace {

using namespace res::style;

const char* kIdProperty = "zelCtrlId";

int MulDiv(int a, int b, int c)
{
    long long p = static_cast<long long>(a) * b;
    long long q = (std::llabs(p) + c / 2) / c;
    return static_cast<int>(p < 0 ? -q : q);
}

// A static control shows "&x" as an underlined x; Qt labels without a buddy
// do not, so the prefix characters go.
QString WithoutPrefix(const std::string& text)
{
    // The character behind an ampersand is copied without being examined, so "A&&B" gives "A&B"
    // and "&File" gives "File". An ampersand at the very end stays.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        out += text[i];
    }
    return QString::fromStdString(out);
}

bool IsRadio(uint32_t style)
{
    // The button type is a number in the low bits, not a set of flags, so it is masked out and
    // compared whole.
    uint32_t t = style & BS_TYPEMASK;
    return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON;
}

} // namespace

Dialog::Dialog(unsigned templateId, QWidget* parent) : QDialog(parent)
{
    // Build sets hasTemplate_, which DoModal and Create test; an id that is not found skips it.
    if (auto t = res::ResourceChain::Instance().FindDialog(templateId))
        Build(*t);
}

Dialog::Dialog(const res::DialogTemplate& tmpl, QWidget* parent) : QDialog(parent)
{
    Build(tmpl);
}

Dialog::~Dialog()
{
    for (auto& [id, qtId] : timers_)
        killTimer(qtId);
    // The controls outlive this part of the object (an edit losing the focus
    // still signals): nothing they signal may reach Dispatch any more.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
}

void Dialog::Build(const res::DialogTemplate& t)
{
    hasTemplate_ = true;
    // The font comes first: the base units are measured from it, and the dialog size and every
    // control rectangle are computed from the base units.
    QFont font = DialogFont(t.fontName, t.fontSize);
    setFont(font);
    base_ = DialogBaseUnits(font);
    setWindowTitle(QString::fromStdString(t.caption));
    setFixedSize(MapDialogRect(0, 0, t.cx, t.cy).size());

    QButtonGroup* radios = nullptr;
    QWidget* previous = nullptr;
    for (const auto& c : t.controls) {
        QWidget* w = MakeControl(c);
        detail::Place(w, c, MapDialogRect(c.x, c.y, c.cx, c.cy), previous);
        previous = w;
        w->setProperty(kIdProperty, c.id);
        w->setEnabled(!(c.style & WS_DISABLED));
        w->setVisible(c.style & WS_VISIBLE);
        if (auto* rb = qobject_cast<QRadioButton*>(w)) {
            // A run of radio buttons starts at the first one or at one with WS_GROUP. Another kind
            // of control ends the run only if it has WS_GROUP itself.
            if (!radios || (c.style & WS_GROUP)) {
                radios = new QButtonGroup(this);
                radios->setExclusive(true);
            }
            // Exclusion is left to the button group; Qt's own autoExclusive would tie together all
            // radio buttons with the same parent.
            rb->setAutoExclusive(false);
            radios->addButton(rb);
        } else if (c.style & WS_GROUP) {
            radios = nullptr;
        }
        // Controls with id -1 cannot be looked up, and of several controls with the same id the
        // first one is found.
        if (c.id != -1 && !items_.count(c.id))
            items_[c.id] = w;
        // Every control goes in here, in template order, because RadioGroup finds the members of a
        // group by their sequence.
        order_.emplace_back(c.id, c.style);
        controls_.push_back(w);
    }
    detail::UseWindowsLook(this, controls_);
    SetUpKeyboard(t);
}

QWidget* Dialog::MakeControl(const res::ControlTemplate& c)
{
    // The id is copied so that the signal handlers below can capture it by value; the template may
    // be gone when they run.
    const int id = c.id;
    const QString text = QString::fromStdString(c.text);
    const QString cls = QString::fromStdString(c.cls).toUpper();
    if (cls == "BUTTON") {
        uint32_t type = c.style & BS_TYPEMASK;
        QAbstractButton* b = nullptr;
        // A group box is returned before the click connection, so it never reaches Dispatch.
        if (type == BS_GROUPBOX)
            return new QGroupBox(text, this);
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
            type == BS_AUTO3STATE) {
            auto* cb = new QCheckBox(text, this);
            cb->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
            b = cb;
        } else if (IsRadio(c.style)) {
            b = new QRadioButton(text, this);
        } else {
            auto* pb = new QPushButton(text, this);
            pb->setDefault(type == BS_DEFPUSHBUTTON);
            // Qt gives push buttons in a dialog autoDefault, which makes whichever has the focus
            // take Enter. Without it the template's default button keeps that role.
            pb->setAutoDefault(false);
            b = pb;
        }
        // The signal is clicked and not toggled, so setting a state through CheckDlgButton runs no
        // handler.
        connect(b, &QAbstractButton::clicked, this, [this, id] { Dispatch(id, BN_CLICKED); });
        return b;
    }
    if (cls == "EDIT") {
        if (c.style & ES_MULTILINE) {
            auto* e = new QPlainTextEdit(text, this);
            e->setReadOnly(c.style & ES_READONLY);
            // Qt sends textChanged for changes made by the program too, so SetDlgItemText, and
            // with it UpdateData(false), can run an EN_CHANGE handler. The same holds for the
            // single-line edit below.
            connect(e, &QPlainTextEdit::textChanged, this, [this, id] { Dispatch(id, EN_CHANGE); });
            return e;
        }
        auto* e = new QLineEdit(text, this);
        e->setReadOnly(c.style & ES_READONLY);
        if (c.style & ES_PASSWORD)
            e->setEchoMode(QLineEdit::Password);
        // The validator limits what is typed; text set by the program is not checked against it.
        // The pattern also accepts an empty field.
        if (c.style & ES_NUMBER)
            e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
        connect(e, &QLineEdit::textChanged, this, [this, id] { Dispatch(id, EN_CHANGE); });
        connect(e, &QLineEdit::editingFinished, this, [this, id] { Dispatch(id, EN_KILLFOCUS); });
        return e;
    }
    if (cls == "STATIC") {
        // Null means that the static shows text, which is handled below.
        if (QWidget* picture = detail::MakePictureStatic(c, this))
            return picture;
        auto* l = new QLabel(this);
        if (c.style & SS_SUNKEN)
            l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setTextFormat(Qt::PlainText);
        l->setText((c.style & SS_NOPREFIX) ? text : WithoutPrefix(c.text));
        // The low two bits hold the alignment; whatever is neither centred nor right goes to the
        // left.
        uint32_t align = c.style & 0x3;
        l->setAlignment(align == SS_CENTER ? Qt::AlignHCenter : align == SS_RIGHT ? Qt::AlignRight
                                                                                    : Qt::AlignLeft);
        // Left, centred and right text wrap at word breaks, as on Windows.
        l->setWordWrap((c.style & SS_TYPEMASK) <= SS_RIGHT);
        return l;
    }
    if (cls == "LISTBOX") {
        auto* l = new QListWidget(this);
        l->setSortingEnabled(c.style & LBS_SORT);
        // This fires for each change of the current row, including one made by SetCurSel, while
        // the combo box signal activated below comes only from the user's choice.
        connect(l, &QListWidget::currentRowChanged, this, [this, id] { Dispatch(id, LBN_SELCHANGE); });
        connect(l, &QListWidget::itemDoubleClicked, this, [this, id] { Dispatch(id, LBN_DBLCLK); });
        return l;
    }
    if (cls == "COMBOBOX") {
        auto* cb = new QComboBox(this);
        uint32_t type = c.style & CBS_TYPEMASK;
        cb->setEditable(type == CBS_DROPDOWN || type == CBS_SIMPLE);
        connect(cb, &QComboBox::activated, this, [this, id] { Dispatch(id, CBN_SELCHANGE); });
        connect(cb, &QComboBox::editTextChanged, this, [this, id] { Dispatch(id, CBN_EDITCHANGE); });
        return cb;
    }
    // A common control passes on what it notifies.
    auto notifying = [this, id](auto* control) -> QWidget* {
        using Control = std::remove_pointer_t<decltype(control)>;
        // Deducing the control's class lets one lambda serve all classes that have a Notified
        // signal; the code they send is passed to Dispatch unchanged.
        connect(control, &Control::Notified, this, [this, id](unsigned code) { Dispatch(id, code); });
        return control;
    };
    if (cls == "SYSDATETIMEPICK32")
        return notifying(new DateTimeCtrl(c.style, this));
    if (cls == "MSCTLS_UPDOWN32")
        return notifying(new SpinButtonCtrl(c.style, this));
    if (cls == "SYSTREEVIEW32")
        return notifying(new TreeCtrl(c.style, this));
    if (cls == "SYSLISTVIEW32")
        return notifying(new ListCtrl(c.style, this));
    if (cls == "MSCTLS_PROGRESS32") {
        auto* p = new QProgressBar(this);
        p->setTextVisible(false);
        return p;
    }
    // An unknown class still yields a plain widget, so Build can place it, register its id and
    // keep the template order complete.
    LogMsgLn("Dialog::MakeControl - Unknown control class \"%s\" (id %d).", c.cls.c_str(), id);
    auto* unknown = new QWidget(this);
    unknown->setObjectName("zelUnknownControl");
    return unknown;
}

QRect Dialog::MapDialogRect(int x, int y, int cx, int cy) const
{
    // A dialog unit is a quarter of the base width across and an eighth of the base height down.
    // With base units of 6 by 13, a size of 50 by 14 becomes 75 by 23 pixels.
    return QRect(MulDiv(x, base_.width(), 4), MulDiv(y, base_.height(), 8),
                 MulDiv(cx, base_.width(), 4), MulDiv(cy, base_.height(), 8));
}

int Dialog::DoModal()
{
    // Returns -1 when there is no template to show; otherwise the result is what EndDialog was
    // given.
    if (!hasTemplate_)
        return -1;
    OnInitDialog();
    return exec();
}

bool Dialog::Create(QWidget* parent)
{
    if (!hasTemplate_)
        return false;
    // setParent replaces the window flags, so Qt::Dialog is passed along to keep this a window of
    // its own instead of a child area inside the parent. It also hides the widget, hence the
    // show() below comes after it.
    if (parent)
        setParent(parent, windowFlags() | Qt::Dialog);
    OnInitDialog();
    show();
    return true;
}

void Dialog::EndDialog(int result)
{
    done(result);
}

void Dialog::DestroyWindow()
{
    // Only the timers and the visible window go; the object and its controls stay, and the owner
    // still has to delete it.
    for (auto& [id, qtId] : timers_)
        killTimer(qtId);
    timers_.clear();
    hide();
}

bool Dialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void Dialog::OnOK()
{
    // If a field cannot be read, the dialog stays open for the user to correct it.
    if (UpdateData(true))
        EndDialog(IDOK);
}

void Dialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void Dialog::reject()
{
    // Qt calls this for Escape and for closing the window. Both then behave like a click on
    // Cancel, so a handler registered for IDCANCEL can keep the dialog open by not ending it.
    // EndDialog goes through done(), which does not lead back here.
    Dispatch(IDCANCEL, BN_CLICKED);
}

void Dialog::Dispatch(int id, unsigned code)
{
    // A handler for the exact pair of id and code wins, even for a click, and nothing else runs
    // after it. Only clicks go on to the command handlers, and only without one of those do IDOK
    // and IDCANCEL get their default action.
    auto n = notifies_.find({id, code});
    if (n != notifies_.end()) {
        n->second();
        return;
    }
    if (code != BN_CLICKED)
        return;
    auto c = commands_.find(id);
    if (c != commands_.end())
        c->second();
    else if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
}

void Dialog::OnCommand(int id, Handler h)
{
    // Registering a second handler for the same id replaces the first; OnNotify does the same for
    // its pair of id and code.
    commands_[id] = std::move(h);
}

void Dialog::OnNotify(int id, unsigned code, Handler h)
{
    notifies_[{id, code}] = std::move(h);
}

void Dialog::SetTimer(unsigned id, unsigned ms)
{
    // A timer already running under this id is stopped first; otherwise it would keep firing with
    // no entry left to stop it by.
    KillTimer(id);
    timers_[id] = startTimer(static_cast<int>(ms));
}

void Dialog::KillTimer(unsigned id)
{
    auto it = timers_.find(id);
    if (it == timers_.end())
        return;
    killTimer(it->second);
    timers_.erase(it);
}

void Dialog::timerEvent(QTimerEvent* e)
{
    // Qt's timer id is translated back to the caller's id. The loop must end right after the
    // handler, which may call SetTimer or KillTimer and so change the map being walked. Timers not
    // in the map go to QDialog.
    for (auto& [id, qtId] : timers_) {
        if (qtId == e->timerId()) {
            if (timerHandler_)
                timerHandler_(id);
            return;
        }
    }
    QDialog::timerEvent(e);
}

QWidget* Dialog::GetDlgItem(int id) const
{
    auto it = items_.find(id);
    // An unknown id gives null. qobject_cast passes null through, so the item functions below then
    // do nothing or return their neutral value.
    return it == items_.end() ? nullptr : it->second;
}

void Dialog::SetDlgItemText(int id, const std::string& text)
{
    QWidget* w = GetDlgItem(id);
    QString t = QString::fromStdString(text);
    // The first matching widget type decides where the text goes. A combo box takes text this way
    // only when it is editable, since otherwise its text comes from its items.
    if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(t);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        p->setPlainText(t);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(t);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(t);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(t);
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable())
        c->setEditText(t);
    else if (w)
        w->setWindowTitle(t);
}

std::string Dialog::GetDlgItemText(int id) const
{
    QWidget* w = GetDlgItem(id);
    QString t;
    if (auto* e = qobject_cast<QLineEdit*>(w))
        t = e->text();
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        t = p->toPlainText();
    else if (auto* l = qobject_cast<QLabel*>(w))
        t = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        t = b->text();
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        t = g->title();
    else if (auto* c = qobject_cast<QComboBox*>(w))
        t = c->currentText();
    return t.toStdString();
}

void Dialog::CheckDlgButton(int id, int state)
{
    // The check box is tested before the general button class it derives from, because only it has
    // the third state, written as 2.
    if (auto* cb = qobject_cast<QCheckBox*>(GetDlgItem(id)))
        cb->setCheckState(state == 2 ? Qt::PartiallyChecked : state ? Qt::Checked : Qt::Unchecked);
    else if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id)))
        b->setChecked(state != 0);
}

int Dialog::IsDlgButtonChecked(int id) const
{
    if (auto* cb = qobject_cast<QCheckBox*>(GetDlgItem(id)))
        return cb->checkState() == Qt::PartiallyChecked ? 2 : cb->isChecked() ? 1 : 0;
    if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id)))
        return b->isChecked() ? 1 : 0;
    return 0;
}

void Dialog::EnableItem(int id, bool enable)
{
    if (QWidget* w = GetDlgItem(id))
        w->setEnabled(enable);
}

void Dialog::ShowItem(int id, bool show)
{
    if (QWidget* w = GetDlgItem(id))
        w->setVisible(show);
}

int Dialog::AddItem(int id, const std::string& text, uintptr_t data)
{
    QString t = QString::fromStdString(text);
    // The data is stored as a 64-bit number under the user role in lists and combo boxes alike, so
    // GetItemData reads both the same way.
    QVariant v = QVariant::fromValue<qulonglong>(data);
    if (auto* l = qobject_cast<QListWidget*>(GetDlgItem(id))) {
        auto* item = new QListWidgetItem(t);
        item->setData(Qt::UserRole, v);
        l->addItem(item);
        // A sorted list may insert the item anywhere, so the row is asked for instead of taking
        // the last one.
        return l->row(item);
    }
    if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(id))) {
        c->addItem(t, v);
        return c->count() - 1;
    }
    return -1;
}

void Dialog::ResetContent(int id)
{
    if (auto* l = qobject_cast<QListWidget*>(GetDlgItem(id)))
        l->clear();
    else if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(id)))
        c->clear();
}

int Dialog::GetCount(int id) const
{
    if (auto* l = qobject_cast<QListWidget*>(GetDlgItem(id)))
        return l->count();
    if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(id)))
        return c->count();
    return 0;
}

int Dialog::GetCurSel(int id) const
{
    if (auto* l = qobject_cast<QListWidget*>(GetDlgItem(id)))
        return l->currentRow();
    if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(id)))
        return c->currentIndex();
    // The answer -1 means either that nothing is selected or that the control has no selection at
    // all.
    return -1;
}

void Dialog::SetCurSel(int id, int index)
{
    // An index out of range clears the selection, in lists and combo boxes alike.
    if (auto* l = qobject_cast<QListWidget*>(GetDlgItem(id)))
        l->setCurrentRow(index >= 0 && index < l->count() ? index : -1);
    else if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(id)))
        c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

uintptr_t Dialog::GetItemData(int id, int index) const
{
    if (auto* l = qobject_cast<QListWidget*>(GetDlgItem(id))) {
        if (QListWidgetItem* item = l->item(index))
            return static_cast<uintptr_t>(item->data(Qt::UserRole).toULongLong());
    } else if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(id))) {
        if (index >= 0 && index < c->count())
            return static_cast<uintptr_t>(c->itemData(index).toULongLong());
    }
    // A missing item gives 0, which cannot be told apart from an item whose data is 0.
    return 0;
}

void Dialog::SetItemData(int id, int index, uintptr_t data)
{
    QVariant v = QVariant::fromValue<qulonglong>(data);
    if (auto* l = qobject_cast<QListWidget*>(GetDlgItem(id))) {
        if (QListWidgetItem* item = l->item(index))
            item->setData(Qt::UserRole, v);
    } else if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(id))) {
        if (index >= 0 && index < c->count())
            c->setItemData(index, v);
    }
}

std::string Dialog::GetItemText(int id, int index) const
{
    if (auto* l = qobject_cast<QListWidget*>(GetDlgItem(id))) {
        if (QListWidgetItem* item = l->item(index))
            return item->text().toStdString();
    } else if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(id))) {
        return c->itemText(index).toStdString();
    }
    return {};
}

std::vector<int> Dialog::RadioGroup(int firstId) const
{
    // Collects the radio buttons that follow each other in the template from firstId on. With 10,
    // 11 and 12 followed by a control with WS_GROUP, asking for 10 gives all three; an id that is
    // no radio button gives an empty list.
    std::vector<int> ids;
    bool in = false;
    for (const auto& [id, style] : order_) {
        QWidget* w = GetDlgItem(id);
        bool radio = w && qobject_cast<QRadioButton*>(w) && w == GetDlgItem(id);
        if (!in) {
            if (id == firstId && radio) {
                in = true;
                ids.push_back(id);
            }
            continue;
        }
        // The first button is taken before this test, so its own WS_GROUP does not end the group.
        if ((style & WS_GROUP) || !radio)
            break;
        ids.push_back(id);
    }
    return ids;
}

bool Dialog::UpdateData(bool saveAndValidate)
{
    // Each run gets a new DataExchange, so a failure in an earlier run has no effect on this one.
    DataExchange dx(*this, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

// --- DataExchange ----------------------------------------------------------

void DataExchange::Fail(int id, const std::string& message)
{
    // Only the first failure of a run shows a message. The focus moves after the box is closed,
    // which puts the user in the field to correct.
    if (failed_)
        return;
    failed_ = true;
    GetUiService().MessageBox(&dlg_, message, GetAppTitle(), MB_OK | MB_ICONWARNING);
    if (QWidget* w = dlg_.GetDlgItem(id))
        w->setFocus();
}

void DataExchange::Text(int id, std::string& value)
{
    if (Skip())
        return;
    if (save_)
        value = dlg_.GetDlgItemText(id);
    else
        dlg_.SetDlgItemText(id, value);
}

void DataExchange::Text(int id, int& value)
{
    if (Skip())
        return;
    if (!save_) {
        dlg_.SetDlgItemText(id, std::to_string(value));
        return;
    }
    std::string s = dlg_.GetDlgItemText(id);
    // Blanks and tabs around the number are cut off, since strtol skips only leading ones and a
    // trailing one would count as unread text below.
    auto b = s.find_first_not_of(" \t");
    auto e = s.find_last_not_of(" \t");
    std::string t = b == std::string::npos ? "" : s.substr(b, e - b + 1);
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(t.c_str(), &end, 10);
    // The whole text must be a number that fits: "12a" stops at the letter, and 3000000000 can fit
    // a long but not an int. The variable keeps its old value on failure.
    if (t.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) {
        Fail(id, PlatformText("Bitte geben Sie eine ganze Zahl ein.", "Please enter an integer."));
        return;
    }
    value = static_cast<int>(v);
}

void DataExchange::Text(int id, double& value)
{
    if (Skip())
        return;
    if (!save_) {
        // Fifteen significant digits hide the binary rounding: 0.1 is shown as 0.1 and not as
        // 0.10000000000000001.
        dlg_.SetDlgItemText(id, QString::number(value, 'g', 15).toStdString());
        return;
    }
    bool ok = false;
    // QString's number conversions use a decimal point whatever the locale, so what was written
    // above can be read again.
    double v = QString::fromStdString(dlg_.GetDlgItemText(id)).trimmed().toDouble(&ok);
    // Qt also reads "inf" and "nan" as numbers; those are refused here.
    if (!ok || !std::isfinite(v)) {
        Fail(id, PlatformText("Bitte geben Sie eine Zahl ein.", "Please enter a number."));
        return;
    }
    value = v;
}

void DataExchange::Check(int id, int& value)
{
    if (Skip())
        return;
    if (save_)
        value = dlg_.IsDlgButtonChecked(id);
    else
        dlg_.CheckDlgButton(id, value);
}

void DataExchange::Radio(int id, int& value)
{
    if (Skip())
        return;
    // The variable holds the position within the group, not a control id: with buttons 10, 11 and
    // 12, a checked 12 is saved as 2, and -1 means none is checked.
    auto group = dlg_.RadioGroup(id);
    if (save_) {
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (dlg_.IsDlgButtonChecked(group[i]))
                value = static_cast<int>(i);
        return;
    }
    for (size_t i = 0; i < group.size(); ++i)
        dlg_.CheckDlgButton(group[i], static_cast<int>(i) == value);
}

void DataExchange::LBIndex(int id, int& value)
{
    if (Skip())
        return;
    if (save_)
        value = dlg_.GetCurSel(id);
    else
        dlg_.SetCurSel(id, value);
}

void DataExchange::CBIndex(int id, int& value)
{
    // The selection functions handle list and combo boxes alike, so both exchanges are the same.
    LBIndex(id, value);
}

void DataExchange::ItemData(int id, uintptr_t& value)
{
    if (Skip())
        return;
    if (save_) {
        int sel = dlg_.GetCurSel(id);
        // With nothing selected the variable keeps its value, because no data value is reserved
        // for "none".
        if (sel >= 0)
            value = dlg_.GetItemData(id, sel);
        return;
    }
    // The first item whose data equals the value is selected; -1 stays when there is none and
    // clears the selection.
    int found = -1;
    for (int i = 0; i < dlg_.GetCount(id) && found < 0; ++i)
        if (dlg_.GetItemData(id, i) == value)
            found = i;
    dlg_.SetCurSel(id, found);
}

} // namespace ui
