/*
 * Turns 32-bit error codes into texts: the upper 16 bits name a component, the lower 16 a number
 * within it. A process-wide registry, guarded by one mutex, holds each component's registered
 * texts, text file and provider function. A look-up starts the library if needed, copies what it
 * needs out of the registry under the lock, and then tries registered text, file and provider in
 * that order without it. When none of them gives a text, one is composed from the component's name
 * and the number, so a look-up still has something to show.
 */
#include "Util/ErrText.h"

#include "Util/Exceptions.h"
#include "Util/Log.h"
#include "Util/UtilLib.h"
#include "err/ErrRegistry.h"
#include "err/ErrTextFile.h"
#include "err/TxtMap.h"

#include "platform/sys/Encoding.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct BuiltIn {
    const char* name;
    const char* file;
};

// The position in this table is the component number, so entries must keep their order: code
// 0x30007 belongs to entry 3, CommSerial. New entries go at the end.
constexpr BuiltIn kBuiltIns[] = {
    {"Generic", "ErrGeneric.Txt"},
    {"CommGeneric", "ErrCommGeneric.Txt"},
    {"CommProfiBus", "ErrCommProfiBus.Txt"},
    {"CommSerial", "ErrCommSerial.Txt"},
    {"KorvalQ", "ErrKorvalQ.Txt"},
    {"OLEGeneric", "ErrOLEGeneric.Txt"},
    {"BelvanePQ", "ErrBelvanePQ.Txt"},
    {"KorvalQProject", "ErrKorvalQProject.Txt"},
    {"KorvalQIndicator", "ErrKorvalQIndicator.Txt"},
    {"CommKT57", "ErrCommKT57.Txt"},
    {"Status", "ErrStatus.Txt"},
    {"CommTCP", "ErrCommTCP.Txt"},
    {"CommTAPI", "ErrCommTAPI.Txt"},
    {"KorvalR", "ErrKorvalR.Txt"},
    {"Redirector", "ErrRedirector.Txt"},
    {"Comm16BitCoupling", "ErrComm16Bit.Txt"},
    {"CommPexilSerial", "ErrCommPexilSerial.Txt"},
    {"Telquist", "ErrTelquist.Txt"},
    {"HUBRA", "ErrHUBRA.Txt"},
    {"VdEWDevice", "ErrVdEWDevice.Txt"},
    {"KorvalP", "ErrKorvalP.Txt"},
    {"CommRAS", "ErrCommRAS.Txt"},
    {"BelvaneManager", "ErrBelvaneManager.Txt"},
    {"Pirrel", "ErrPirrel.Txt"},
    {"TxtPirrelBase", "TxtPirrelBase.Txt"},
};
constexpr unsigned kBuiltInCount = sizeof kBuiltIns / sizeof kBuiltIns[0];

// Entry i belongs to language value i + 1; LanguageCode and SetDefaultECLanguage both rely on it.
constexpr const char* kLanguageCodes[] = {"GR", "UK", "FR", "ES", "IT", "NL", "SF", "HU"};
constexpr size_t kTextMax = 511; // texts are handled in 512-byte buffers
constexpr size_t kNameMax = 63;

std::shared_ptr<const std::string> Shared(std::string s)
{
    return std::make_shared<const std::string>(std::move(s));
}

struct ECComponentTp {
    std::string name;
    // Each record gets a string object of its own, even for equal paths, because KeepFile
    // recognises a record by the address of this string.
    std::shared_ptr<const std::string> path = Shared({}); // empty: no file
    CTxtMap texts;
    ErrTextProvider provider = nullptr;
    std::shared_ptr<const ErrTextFile> file; // the file as last read
};

// The registry is shared by every thread of the process.
struct Registry {
    std::mutex mutex;
    std::map<unsigned short, ECComponentTp> components;
    std::set<unsigned short> sought; // components looked for in the current directory
    // Automatic numbers are handed out downwards from the highest one, away from the built-in
    // numbers at the bottom.
    ComponentID nextAuto = kMaxComponentID;
    std::atomic<bool> started{false}; // written under the lock
    std::atomic<LanguageID> defaultLanguage{LANGUAGE_UK};
};

Registry& Reg()
{
    static Registry registry;
    return registry;
}

bool InRange(LanguageID language) { return language >= LANGUAGE_GR && language <= LANGUAGE_HU; }

bool Readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// Must be called without the registry lock: the start-up takes the same mutex, which is not
// recursive. Threads that get here together are sorted out by the second check of the flag in
// ECFStartupEx.
void EnsureStarted()
{
    if (!Reg().started.load())
        ZelUtilStartup();
}

// Caller holds the registry lock.
void AddLocked(unsigned short id, const char* name, const std::string& path, ErrTextProvider provider)
{
    ECComponentTp record;
    if (name) {
        record.name = name;
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "Component %u", id);
        record.name = buf;
    }
    record.path = Shared(path);
    record.provider = provider;
    // An existing record would be left as it is, so callers check for the number first.
    Reg().components.emplace(id, std::move(record));
}

#ifndef ZEL_INSTALLED_ERRCODES
#define ZEL_INSTALLED_ERRCODES "../../share/korvalq/Errcodes/"
#endif

// The directory that holds "ErrGeneric.Txt": `d` itself, else its parent,
// one of the Errcodes folders above it, or where the installation puts
// them; `d` when none has it.
std::string FindTextDirectory(const std::string& d)
{
    if (Readable(d + "ErrGeneric.Txt"))
        return d;
    // The first match wins, so nearer folders go before the installed one. Each entry must end in
    // a slash, because file names are appended directly to the result.
    for (const char* rel : {"../", "../Errcodes/", "../Glob/Errcodes/", "../../Glob/Errcodes/",
                            "../../../Glob/Errcodes/", ZEL_INSTALLED_ERRCODES}) {
        std::string candidate = d + rel;
        if (Readable(candidate + "ErrGeneric.Txt"))
            return candidate;
    }
    return d;
}

// What the look-up needs of a component, copied out under the lock. The
// name only of components that have no built-in one.
struct Snapshot {
    std::string name;
    std::shared_ptr<const std::string> path;
    ErrTextProvider provider = nullptr;
    std::optional<std::string> registered;
    std::shared_ptr<const ErrTextFile> file;
};

bool TakeSnapshot(unsigned short comp, unsigned short number, LanguageID language, Snapshot& snap)
{
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().components.find(comp);
    if (it == Reg().components.end())
        return false;
    if (comp >= kBuiltInCount)
        snap.name = it->second.name;
    // Copying the shared pointers keeps path and file alive even if the component is removed while
    // the look-up goes on.
    snap.path = it->second.path;
    snap.provider = it->second.provider;
    snap.file = it->second.file;
    // Any language value outside the known range uses the default language here, whereas the file
    // look-up uses UK for it.
    snap.registered = it->second.texts.Find(number, InRange(language) ? language : Reg().defaultLanguage.load());
    return true;
}

// A built-in component that nobody registered is sought once in the current
// directory.
void SeekInCurrentDirectory(unsigned short comp)
{
    if (comp >= kBuiltInCount)
        return;
    std::lock_guard<std::mutex> lock(Reg().mutex);
    // The number is marked as sought before anything else is tested, so a failed search is not
    // repeated at every look-up.
    if (!Reg().sought.insert(comp).second || Reg().components.count(comp))
        return;
    if (!Readable(std::string("./") + kBuiltIns[comp].file))
        return;
    // The absolute path keeps the file reachable after a later change of the current directory.
    std::error_code ec;
    std::string path = (std::filesystem::current_path(ec) / kBuiltIns[comp].file).string();
    AddLocked(comp, kBuiltIns[comp].name, path, nullptr);
}

// Keeps a file just read for the next look-ups of the component, unless the
// component was replaced meanwhile.
void KeepFile(unsigned short comp, const std::shared_ptr<const std::string>& path,
              std::shared_ptr<const ErrTextFile> file)
{
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().components.find(comp);
    // This compares addresses, not texts. The caller's pointer keeps the old string alive, so a
    // new record cannot reuse its address and be taken for the old one.
    if (it != Reg().components.end() && it->second.path == path)
        it->second.file = std::move(file);
}

// The component's file as it is now: the copy read before while a stat()
// finds the file unchanged, else the file read anew (outside the lock).
std::shared_ptr<const ErrTextFile> CurrentFile(unsigned short comp, const Snapshot& snap)
{
    struct stat st{};
    // A file that has gone yields no text, even if a copy of it is still held.
    if (stat(snap.path->c_str(), &st) != 0)
        return nullptr;
    if (snap.file && snap.file->Matches(st))
        return snap.file;
    // Threads may read the same file at the same time; each uses its own result, and the one
    // stored last stays.
    auto file = ErrTextFile::Read(*snap.path);
    if (file)
        KeepFile(comp, snap.path, file);
    return file;
}

// A text found in a copy of the file is kept with that copy, converted.
std::string FileText(unsigned short comp, const Snapshot& snap, unsigned number, LanguageID language)
{
    const auto file = CurrentFile(comp, snap);
    if (!file)
        return {};
    // The number has at most 16 bits, so number and language do not mix: number 5 with language
    // value 2 gives 0x502.
    const uint32_t key = (number << 8) | static_cast<uint32_t>(InRange(language) ? language : LANGUAGE_UK);
    if (auto text = file->Recall(key))
        return std::move(*text);
    std::string value;
    if (!file->Find(std::to_string(number), LanguageCode(language), value))
        return {};
    // The limit applies to the bytes in the file's code page; the UTF-8 text can be longer.
    if (value.size() > kTextMax)
        value.resize(kTextMax);
    std::string text =
        sys::ToUtf8(value, language == LANGUAGE_HU ? sys::Codepage::Windows1250 : sys::Codepage::Windows1252);
    file->Remember(key, text);
    return text;
}

// Runs without the registry lock, so a provider may itself call functions of the registry. A
// provider that writes nothing leaves the zeroed buffer, which counts as no text.
std::string ProviderText(ErrTextProvider provider, unsigned short number, LanguageID language)
{
    char buf[kTextMax + 1] = {};
    provider(number, buf, sizeof buf, language);
    buf[kTextMax] = '\0';
    return buf;
}

// Built by appending: the look-up of a missing text is as quick as a found one.
std::string FallbackText(unsigned short comp, unsigned number, const Snapshot* snap)
{
    if (comp == kStatusComponent)
        return "Status #" + std::to_string(number);
    std::string text = "Error #" + std::to_string(number) + " in component >>";
    const size_t nameAt = text.size();
    if (comp < kBuiltInCount)
        text += kBuiltIns[comp].name;
    else if (snap)
        text.append(snap->name, 0, kNameMax);
    // No name was added, either because the component is unknown or because RegisterErrText
    // created it without one.
    if (text.size() == nameAt)
        text += "Component " + std::to_string(comp);
    text += "<<.";
    return text;
}

std::string LookUp(uint32_t code, LanguageID language)
{
    EnsureStarted();
    if (language == LANGUAGE_DEFAULT)
        language = Reg().defaultLanguage.load();
    const auto number = static_cast<unsigned short>(code & 0xFFFF);
    const auto comp = static_cast<unsigned short>(code >> 16);

    // A built-in component missing from the registry gets a second chance through the current
    // directory.
    Snapshot snap;
    bool have = TakeSnapshot(comp, number, language, snap);
    if (!have) {
        SeekInCurrentDirectory(comp);
        have = TakeSnapshot(comp, number, language, snap);
    }
    if (have) {
        if (snap.registered && !snap.registered->empty())
            return *snap.registered;
        if (!snap.path->empty()) {
            std::string text = FileText(comp, snap, number, language);
            if (!text.empty())
                return text;
        }
        if (snap.provider) {
            std::string text = ProviderText(snap.provider, number, language);
            if (!text.empty())
                return text;
        }
    }
    return FallbackText(comp, number, have ? &snap : nullptr);
}

// At most size - 1 bytes, never ending inside a UTF-8 character.
void CopyOut(const std::string& text, char* buffer, unsigned int size)
{
    if (!buffer || size == 0)
        return;
    size_t n = std::min<size_t>(text.size(), size - 1);
    // text[n] is the first byte dropped; while it is a continuation byte, the cut would split a
    // character. For 61 C3 A9 and size 3, n goes from 2 to 1 and only 61 is copied.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

// Uses the current directory as the starting point. Called before the first look-up, it settles
// the directory, since a later start does nothing.
void ECFStartup() { ECFStartupEx(nullptr); }

void ECFStartupEx(const char* directory)
{
    std::string d = directory && *directory ? directory : ".";
    if (d.back() != '/')
        d += '/';
    std::lock_guard<std::mutex> lock(Reg().mutex);
    if (Reg().started)
        return;
    d = FindTextDirectory(d);
    // Numbers that a program registered before the start keep their records. Files are not opened
    // here; a missing one shows only at look-up.
    for (unsigned id = 0; id < kBuiltInCount; ++id)
        if (!Reg().components.count(static_cast<unsigned short>(id)))
            AddLocked(static_cast<unsigned short>(id), kBuiltIns[id].name, d + kBuiltIns[id].file, nullptr);
    Reg().started = true;
}

// The started flag stays set, so later look-ups do not fill the registry again. The set of sought
// components and the next automatic number are kept too.
void ECFShutdown()
{
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().components.clear();
}

void AddECComponent(ComponentID id, const char* name, const char* file, ErrTextProvider provider)
{
    if (id > kMaxComponentID)
        throw CNotSupportedException("AddECComponent: component number above 4095");
    std::lock_guard<std::mutex> lock(Reg().mutex);
    if (Reg().components.count(static_cast<unsigned short>(id)))
        return; // the first registration of a number stays
    AddLocked(static_cast<unsigned short>(id), name, file ? file : "", provider);
}

ComponentID AddECComponent(const char* name, const char* file, ErrTextProvider provider)
{
    std::lock_guard<std::mutex> lock(Reg().mutex);
    // Numbers registered explicitly are passed over, never replaced.
    ComponentID& next = Reg().nextAuto;
    // Going below 0 wraps to the largest value, which marks the numbers as used up. It is tested
    // before the cast, which would otherwise turn it into an ordinary 16-bit number.
    while (next != static_cast<ComponentID>(-1) && Reg().components.count(static_cast<unsigned short>(next)))
        --next;
    if (next == static_cast<ComponentID>(-1))
        throw CNotSupportedException("AddECComponent: no free component number");
    ComponentID id = next--;
    AddLocked(static_cast<unsigned short>(id), name, file ? file : "", provider);
    return id;
}

void RegisterErrText(ComponentID id, unsigned short number, const char* text, LanguageID language)
{
    if (!text || id > kMaxComponentID)
        return;
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().components.find(static_cast<unsigned short>(id));
    // An unknown number gets a bare record without name, file or provider, so texts can be
    // registered without adding the component first.
    if (it == Reg().components.end())
        it = Reg().components.emplace(static_cast<unsigned short>(id), ECComponentTp{}).first;
    it->second.texts.RegisterErrText(number, text, language);
}

// A value outside the known languages, LANGUAGE_DEFAULT included, leaves the setting as it is.
void SetDefaultECLanguage(LanguageID language)
{
    if (InRange(language))
        Reg().defaultLanguage = language;
}

void SetDefaultECLanguage(const char* code)
{
    if (!code)
        return;
    // The comparison is exact, including case, and an unknown code changes nothing. "FR" at index
    // 2 sets language value 3.
    for (unsigned i = 0; i < 8; ++i)
        if (std::strcmp(code, kLanguageCodes[i]) == 0) {
            Reg().defaultLanguage = static_cast<LanguageID>(i + 1);
            return;
        }
}

LanguageID GetDefaultECLanguage() { return Reg().defaultLanguage.load(); }

const char* LanguageCode(LanguageID language)
{
    return InRange(language) ? kLanguageCodes[language - 1] : "UK";
}

// The result points to static text and must not be freed; numbers without a table entry give null.
const char* CompIDToFN(unsigned short id) { return id < kBuiltInCount ? kBuiltIns[id].file : nullptr; }

void GetErrText(uint32_t code, char* buffer, unsigned int size, LanguageID language)
{
    if (!buffer || size == 0)
        return;
    CopyOut(LookUp(code, language), buffer, size);
}

std::string GetErrText(uint32_t code, LanguageID language)
{
    // With this buffer the string form returns at most 510 bytes, cut at a character boundary by
    // CopyOut.
    char buf[kTextMax];
    GetErrText(code, buf, sizeof buf, language);
    return buf;
}

void GetStatusText(uint32_t code, char* buffer, unsigned int size, LanguageID language)
{
    // Component 10, the Status entry of the table, with number 0: this code gives an empty text
    // instead of a look-up.
    if (code == 0xA0000) {
        CopyOut("", buffer, size);
        return;
    }
    GetErrText(code, buffer, size, language);
}

std::string GetStatusText(uint32_t code, LanguageID language)
{
    return code == 0xA0000 ? std::string() : GetErrText(code, language);
}

void TrcEC(uint32_t code)
{
    // Traced in LANGUAGE_GR whatever the default language is. The text goes in as an argument, so
    // a percent sign in it is not read as a format.
    if (code != 0)
        TrcMsgLn("%s", GetErrText(code, LANGUAGE_GR).c_str());
}

namespace zel::err {

void ResetForTests()
{
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().components.clear();
    Reg().sought.clear();
    Reg().nextAuto = kMaxComponentID;
    // Unlike after ECFShutdown, the next look-up runs the library start again.
    Reg().started = false;
    Reg().defaultLanguage = LANGUAGE_UK;
}

} // namespace zel::err
