#pragma once
// The modem layer's settings dialog: the modems of the list and a new one
// after them; for the modem chosen its line name, its serial device (the
// machine's serial devices are offered, with their product names), speed,
// initialisation command and dial prefix. OK writes the modem shown to the
// user's settings (Comm/ModemSettings.h).
#include "Comm/ModemSettings.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

namespace comm_ui {

class ModemSettingsDialog : public QDialog {
public:
    // Shows modem `deviceId` (from 0; the first, or a new one when there is
    // none, for any other value).
    explicit ModemSettingsDialog(int deviceId = -1, QWidget* parent = nullptr);

    // The modem being edited (from 0; the count of modems for a new one).
    int Modem() const;
    void ChooseModem(int index);
    QLineEdit* NameEdit() const { return name_; }
    QComboBox* DeviceBox() const { return device_; }
    QComboBox* SpeedBox() const { return speed_; }
    QLineEdit* InitEdit() const { return init_; }
    QLineEdit* PrefixEdit() const { return prefix_; }
    QLabel* ProductLabel() const { return product_; }
    // The device path that the device box's text stands for.
    std::string DevicePath() const;

    // Checks the fields, saves the modem and closes with Accepted; a field
    // that does not fit is told (ui::MessageBox) and the dialog stays.
    void accept() override;

private:
    void Show(const comm::ModemSettings& modem);
    void ShowProduct();

    std::vector<comm::ModemSettings> modems_;
    QComboBox* modem_;
    QLineEdit* name_;
    QComboBox* device_;
    QLabel* product_;
    QComboBox* speed_;
    QLineEdit* init_;
    QLineEdit* prefix_;
    std::vector<std::string> paths_, products_; // of the device box's entries
};

// Makes the dialog the modem layer's settings dialog (modal over the owner
// given, or over the program's main window).
void InstallModemSettingsDialog();

} // namespace comm_ui
