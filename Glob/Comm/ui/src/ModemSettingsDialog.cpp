/*
 * Lets the user edit one modem of the list or add one after it, and saves it on OK. The
 * constructor loads the list and fills the boxes, then ChooseModem settles which modem is current
 * and Show copies it into the fields. The fields are the only copy of an edit: choosing another
 * modem refills them from the loaded list, so only the modem shown at OK is saved. DevicePath
 * turns the device box's text back into a path, for both the product label and accept. The
 * installed callback runs the dialog modally and reports whether it was accepted.
 */
#include "Comm/ui/ModemSettingsDialog.h"

#include "Comm/TAPIApp.h"
#include "platform/sys/SerialDevices.h"
#include "platform/ui/UiService.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace comm_ui {

namespace {

// Suggestions only: the speed box is editable, and accept takes any whole number from 1 to
// 4000000.
constexpr int kSpeeds[] = {9600, 19200, 38400, 57600, 115200, 230400};

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Trims, so a field holding only blanks counts as empty in accept.
std::string S(const QString& s) { return s.trimmed().toStdString(); }

// Counts from 1 for the user: index 0 named "Büro" reads "1: Büro". A modem without a name shows
// its device instead.
QString ModemEntry(int index, const comm::ModemSettings& m)
{
    return QString("%1: %2").arg(index + 1).arg(m.name.empty() ? Q(m.device) : Q(m.name));
}

} // namespace

ModemSettingsDialog::ModemSettingsDialog(int deviceId, QWidget* parent)
    : QDialog(parent), modems_(comm::LoadModemSettings())
{
    setWindowTitle("Modemeinstellungen");
    auto* form = new QFormLayout;
    modem_ = new QComboBox(this);
    for (size_t i = 0; i < modems_.size(); ++i)
        modem_->addItem(ModemEntry(static_cast<int>(i), modems_[i]));
    modem_->addItem("Neues Modem");
    form->addRow("&Modem:", modem_);
    name_ = new QLineEdit(this);
    form->addRow("&Name in der Leitungsliste:", name_);
    device_ = new QComboBox(this);
    device_->setEditable(true);
    device_->setMinimumContentsLength(40);
    // Path and product are stored in step with the entries, since the label joins both and the
    // path could not be read back from it reliably.
    for (const sys::SerialDevice& d : sys::ListSerialDevices()) {
        paths_.push_back(d.Path());
        products_.push_back(d.product);
        device_->addItem(d.product.empty() ? Q(d.Path()) : Q(d.Path() + "  (" + d.product + ")"));
    }
    form->addRow("&Gerät:", device_);
    product_ = new QLabel(this);
    form->addRow("", product_);
    speed_ = new QComboBox(this);
    speed_->setEditable(true);
    for (int rate : kSpeeds)
        speed_->addItem(QString::number(rate));
    form->addRow("&Geschwindigkeit (bit/s):", speed_);
    init_ = new QLineEdit(this);
    form->addRow("&Initialisierung:", init_);
    prefix_ = new QLineEdit(this);
    form->addRow("&Wählpräfix:", prefix_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ModemSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ModemSettingsDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // Connected only now: the first addItem already moves the index to 0, and ChooseModem needs
    // all the fields to exist.
    connect(modem_, &QComboBox::currentIndexChanged, this, [this](int) { ChooseModem(modem_->currentIndex()); });
    connect(device_, &QComboBox::currentTextChanged, this, [this] { ShowProduct(); });
    ChooseModem(deviceId >= 0 && deviceId < static_cast<int>(modems_.size()) ? deviceId : 0);
}

int ModemSettingsDialog::Modem() const
{
    return modem_->currentIndex();
}

void ModemSettingsDialog::ChooseModem(int index)
{
    // The upper bound is the size itself, the "Neues Modem" entry: with one modem, 5 becomes 1 and
    // -1 becomes 0.
    index = std::clamp(index, 0, static_cast<int>(modems_.size()));
    if (modem_->currentIndex() != index) {
        modem_->setCurrentIndex(index); // comes back here
        return;
    }
    Show(index < static_cast<int>(modems_.size()) ? modems_[static_cast<size_t>(index)] : comm::ModemSettings{});
}

void ModemSettingsDialog::Show(const comm::ModemSettings& modem)
{
    name_->setText(Q(modem.name));
    // Drops the old selection first, so that no listed entry stays current under the text of a
    // device that is not in the list.
    device_->setCurrentIndex(-1);
    const auto known = std::find(paths_.begin(), paths_.end(), modem.device);
    if (known != paths_.end())
        device_->setCurrentIndex(static_cast<int>(known - paths_.begin()));
    else
        device_->setEditText(Q(modem.device));
    speed_->setEditText(QString::number(modem.speed));
    init_->setText(Q(modem.init));
    prefix_->setText(Q(modem.dialPrefix));
    // Needed as well as the signal, which comes only when the device text changes.
    ShowProduct();
}

std::string ModemSettingsDialog::DevicePath() const
{
    // Goes by the text, not the current index, because typing changes the text without choosing an
    // entry.
    const QString text = device_->currentText();
    for (int i = 0; i < device_->count(); ++i)
        if (device_->itemText(i) == text)
            return paths_[static_cast<size_t>(i)];
    return S(text);
}

void ModemSettingsDialog::ShowProduct()
{
    // Looks up by path, so a listed device's bare path typed by hand shows its product too.
    const std::string path = DevicePath();
    const auto known = std::find(paths_.begin(), paths_.end(), path);
    const std::string product = known != paths_.end() ? products_[static_cast<size_t>(known - paths_.begin())] : "";
    product_->setText(product.empty() ? QString() : Q(product));
}

void ModemSettingsDialog::accept()
{
    comm::ModemSettings m;
    m.name = S(name_->text());
    m.device = DevicePath();
    m.init = S(init_->text());
    m.dialPrefix = S(prefix_->text());
    bool number = false;
    // Read as a wide signed number, so that negative or too large input reaches the range check
    // instead of wrapping; text that is no number clears the flag.
    const long long speed = speed_->currentText().trimmed().toLongLong(&number);
    std::string refused;
    if (m.name.empty())
        refused = "Geben Sie den Namen ein, unter dem das Modem in der Leitungsliste steht.";
    else if (m.device.empty())
        refused = "Wählen Sie das Gerät des Modems oder geben Sie seinen Pfad ein.";
    else if (!number || speed < 1 || speed > 4000000)
        refused = "Die Geschwindigkeit ist eine Zahl von 1 bis 4000000 bit/s.";
    if (!refused.empty()) {
        ui::GetUiService().MessageBox(this, refused, windowTitle().toStdString(), ui::MB_OK | ui::MB_ICONWARNING);
        return;
    }
    m.speed = static_cast<uint32_t>(speed);
    // Settings are numbered from 1: index 0 is saved as modem 1, and a new one after a single
    // modem as 2. On failure the dialog stays open with the input.
    if (!comm::SaveModemSettings(static_cast<uint32_t>(Modem() + 1), m)) {
        ui::GetUiService().MessageBox(this, "Die Einstellungen des Modems können nicht gespeichert werden.",
                                      windowTitle().toStdString(), ui::MB_OK | ui::MB_ICONERROR);
        return;
    }
    QDialog::accept();
}

void InstallModemSettingsDialog()
{
    CTAPIApp::SetSettingsDialog([](int deviceId, void* owner) {
        // The owner must have been passed as a QWidget*, since the cast back from void* cannot
        // check it.
        QWidget* parent = owner ? static_cast<QWidget*>(owner) : ui::GetMainWindow();
        ModemSettingsDialog dialog(deviceId, parent);
        return dialog.exec() == QDialog::Accepted;
    });
}

} // namespace comm_ui
