/*
 * Keeps the connection settings of a device as a configuration component, with ini files, a dialog
 * and a printout as its ways in and out. The values live in the storage object of the component's
 * data manager, and Storage() gives null while there is none. Import and Export use one section of
 * the ini file; MakeCommParams and ReadCommParams use another, where control characters in the
 * modem init string have a different form. The dialog works on copies of four fields, which
 * ExchangeDialogData moves to and from the storage.
 */
#include "KorQDev/conn/KorDevConnection.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/conn/DefaultPassword.h"
#include "KorQDev/conn/KorDevConnectionDlg.h"

#include "common/KorPrint.h"

#include "Tamro32/ini/IniValues.h"

namespace kordev {

namespace {

constexpr const char* kSection = "KorDevConnection";
constexpr const char* kCommSection = "Settings";
constexpr size_t kLineLimit = 1024;

// Every `from` becomes `to`, searched from the start again after each.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from))
        text.replace(at, from.size(), to);
    return text;
}

// Keeps the low 16 bits, so 70000 would be written as 4464.
uint16_t Word(int value)
{
    return static_cast<uint16_t>(value);
}

// The keys of both sections, in their order; `init` is the init string as
// it goes into the file. False at the first write that fails.
bool WriteKeys(const char* path, const char* section, const KorDevConnectionValues& v, const std::string& init)
{
    return tamro::ExportValue(path, section, "Password", v.Password) &&
           tamro::ExportValue(path, section, "ModemInitString", init) &&
           tamro::ExportValue(path, section, "MaxBlockSize", Word(v.MaxBlockSize)) &&
           tamro::ExportValue(path, section, "DirectCableConnection", Word(v.DirectCableConnection)) &&
           tamro::ExportValue(path, section, "AutomaticSwitchToProfibus", Word(v.AutomaticSwitchToProfibus)) &&
           tamro::ExportValue(path, section, "Baudrate", v.Baudrate) &&
           tamro::ExportValue(path, section, "Interface", v.Interface);
}

// Reads the keys; a missing init string gives `initDefault`.
void ReadKeys(const char* path, const char* section, KorDevConnectionValues& v, const std::string& initDefault)
{
    // Without a stored password the machine's default applies, looked up anew at each read.
    tamro::import(path, section, "Password", v.Password, DefaultDevicePassword());
    tamro::import(path, section, "ModemInitString", v.ModemInitString, initDefault);
    // The file holds these numbers as 16-bit words, so they are read through `word` and then
    // widened into the int fields.
    uint16_t word = 0;
    tamro::import(path, section, "MaxBlockSize", word, 512);
    v.MaxBlockSize = word;
    tamro::import(path, section, "DirectCableConnection", word, 1);
    v.DirectCableConnection = word;
    tamro::import(path, section, "AutomaticSwitchToProfibus", word, 1);
    v.AutomaticSwitchToProfibus = word;
    tamro::import(path, section, "Baudrate", v.Baudrate, 9600u);
    tamro::import(path, section, "Interface", v.Interface, "RS232");
}

std::string Description(TvCfgComp& comp)
{
    auto* device = dynamic_cast<DeviceDescription*>(comp.GetRoot());
    return device ? device->GetDescription() : std::string();
}

} // namespace

// Turns the typed marks ^M and ^J into the bytes 8D and 8A, which are carriage return (0D) and
// line feed (0A) with the top bit set. "ATZ^M" becomes the three letters and 8D.
// InitStringFromDevice goes the opposite way.
std::string InitStringToDevice(std::string text)
{
    return ReplaceAll(ReplaceAll(std::move(text), "^M", "\x8D"), "^J", "\x8A");
}

std::string InitStringFromDevice(std::string text)
{
    return ReplaceAll(ReplaceAll(std::move(text), "\x8D", "^M"), "\x8A", "^J");
}

} // namespace kordev

using namespace kordev;

KorDevConnectionValues::KorDevConnectionValues() : Password(DefaultDevicePassword()) {}

// The cast is unchecked, so `from` must be a storage of this same class. Just the connection
// values are copied, nothing of the TvCfgDataStorage base.
void KorCfgDevConnectionDataStorage::CopyFrom(const TvCfgDataStorage* from)
{
    static_cast<KorDevConnectionValues&>(*this) = *static_cast<const KorCfgDevConnectionDataStorage*>(from);
}

std::unique_ptr<TvCfgDataStorage> KorCfgDevConnectionDataStorage::MakeEmpty() const
{
    return std::make_unique<KorCfgDevConnectionDataStorage>();
}

KorCfgDevConnection::KorCfgDevConnection(TvCfgComp* owner) : TvCfgDataMgr(10130, "KorCfgDevConnection", owner) {}

std::unique_ptr<XCfgDlg> KorCfgDevConnection::MakeDialog(int modal)
{
    return std::make_unique<KorDevConnectionDlg>(modal, this, GetOwner()->GetManager());
}

std::unique_ptr<TvCfgDataStorage> KorCfgDevConnection::MakeCfgDataStorage()
{
    return std::make_unique<KorCfgDevConnectionDataStorage>();
}

// Copies between the storage and the dialog's fields: into the storage with `save`, out of it
// without. Block size, interface and the Profibus switch are not on the dialog and keep their
// values. Without a storage the fields stay untouched.
void KorCfgDevConnection::ExchangeDialogData(bool save, DevConnectionDlgFields& f)
{
    auto* s = Values();
    if (!s)
        return;
    if (!save) {
        f.password = s->Password;
        f.initString = s->ModemInitString;
        f.baudrate = s->Baudrate;
        f.connectionKind = s->DirectCableConnection;
        return;
    }
    s->Password = f.password;
    s->ModemInitString = f.initString;
    s->Baudrate = f.baudrate;
    s->DirectCableConnection = f.connectionKind;
}

KorDevConnection::KorDevConnection(XCfgManager* manager) : TvCfgComp(manager)
{
    SetName("KorDevConnection");
}

std::unique_ptr<TvCfgDataMgr> KorDevConnection::MakeCfgData()
{
    return std::make_unique<KorCfgDevConnection>(this);
}

const KorDevConnectionValues& KorDevConnection::Values() const
{
    // Stands in while there is no storage. It is built once at the first call, so a default
    // password changed later does not show up in it.
    static const KorDevConnectionValues defaults;
    auto* data = dynamic_cast<KorCfgDevConnection*>(m_pCfgData.get());
    return data && data->Values() ? *data->Values() : defaults;
}

KorCfgDevConnectionDataStorage* KorDevConnection::Storage()
{
    auto* data = dynamic_cast<KorCfgDevConnection*>(m_pCfgData.get());
    return data ? data->Values() : nullptr;
}

// The default for the init string is taken from a freshly built value set, not from the current
// one. The base class import follows even when there is no storage.
void KorDevConnection::Import(const std::string& path)
{
    if (auto* s = Storage())
        ReadKeys(path.c_str(), kSection, *s, KorDevConnectionValues().ModemInitString);
    TvCfgComp::Import(path);
}

// A failed write returns 0 and skips the base class; without a storage just the base class
// exports.
int KorDevConnection::Export(const std::string& path)
{
    if (const auto* s = Storage(); s && !WriteKeys(path.c_str(), kSection, *s, s->ModemInitString))
        return 0;
    return TvCfgComp::Export(path);
}

// Writes the same keys as Export but with the init string in its device form. False means no
// storage or a failed write.
bool KorDevConnection::MakeCommParams(const std::string& path)
{
    const auto* s = Storage();
    return s && WriteKeys(path.c_str(), kCommSection, *s, InitStringToDevice(s->ModemInitString));
}

void KorDevConnection::ReadCommParams(const std::string& path)
{
    auto* s = Storage();
    if (!s)
        return;
    // Overwrites the whole value set: a key missing from the file brings its default, and for the
    // init string that is an empty text, unlike in Import.
    ReadKeys(path.c_str(), kCommSection, *s, std::string());
    s->ModemInitString = InitStringFromDevice(s->ModemInitString);
}

// Shows the dialog modally and returns its result, or -1 if the data or the dialog is not of the
// expected class. The storage changes just on IDOK. `dlg` points into `dialog`, which has to live
// until the fields have been read.
int KorDevConnection::ConfigureDeviceConnection()
{
    auto* data = dynamic_cast<KorCfgDevConnection*>(GetCfgData());
    if (!data)
        return -1;
    auto dialog = data->MakeDialog(1);
    auto* dlg = dynamic_cast<KorDevConnectionDlg*>(dialog.get());
    if (!dlg)
        return -1;
    const int result = dlg->DoModal();
    if (result == tamro::IDOK)
        data->ExchangeDialogData(true, dlg->Fields());
    return result;
}

void KorDevConnection::GetPrintLines(LinePrinter* printer)
{
    const auto* s = Storage();
    if (!s || !printer)
        return;
    // Formats at once, so the c_str() pointers passed in below may come from temporaries, which
    // live to the end of the calling statement.
    auto line = [printer](unsigned id, auto value) { PrintLine(printer, FormatText(LoadString(id), kLineLimit, value)); };
    PrintLine(printer, LoadString(18980));
    line(18981, MaskedPassword(s->Password).c_str());
    line(18990, Description(*this).c_str());
    line(18982, s->MaxBlockSize);
    line(18983, s->Interface.c_str());
    // What is printed follows the interface. RS232 shows the rate and the kind of connection, and
    // the init string just without a direct cable. RS485 shows the rate just when the automatic
    // switch is off. Another interface adds nothing.
    if (s->Interface == "RS232") {
        line(18984, static_cast<int>(s->Baudrate));
        line(18985, LoadString(s->DirectCableConnection == 1 ? 18987 : 18986).c_str());
        if (s->DirectCableConnection == 0)
            line(18988, s->ModemInitString.c_str());
    } else if (s->Interface == "RS485") {
        line(18989, LoadString(s->AutomaticSwitchToProfibus == 1 ? 18862 : 18863).c_str());
        if (s->AutomaticSwitchToProfibus == 0)
            line(18984, static_cast<int>(s->Baudrate));
    }
}
