#pragma once
// Result codes and their texts. A code holds the component in bits 16..31
// and the error number in bits 0..15; 0 is success. Texts come from texts
// registered at run time, from the component's error-text file (INI text:
// section = error number in decimal, key = language code) or from its text
// provider, else a fall-back text names the number and the component.
// Texts are UTF-8; the files are Windows-1252 (Hungarian: Windows-1250).
#include <cstdint>
#include <string>

enum LanguageID : uint32_t {
    LANGUAGE_DEFAULT = 0,
    LANGUAGE_GR = 1,
    LANGUAGE_UK = 2,
    LANGUAGE_FR = 3,
    LANGUAGE_ES = 4,
    LANGUAGE_IT = 5,
    LANGUAGE_NL = 6,
    LANGUAGE_SF = 7,
    LANGUAGE_HU = 8,
};

// Component numbers; the library registers 0..24 itself.
using ComponentID = uint32_t;
constexpr ComponentID kMaxComponentID = 4095;
constexpr ComponentID kStatusComponent = 10;

// Fills `buffer` (at most `size` - 1 bytes and a NUL) with the text of
// error `number`; may leave it empty. Called without any lock held.
using ErrTextProvider = void (*)(unsigned short number, char* buffer, unsigned int size,
                                 LanguageID language);

void ECFStartup();
// Starts the registry with the directory of the error-text files.
void ECFStartupEx(const char* directory);
void ECFShutdown();

// Registers component `id`; the first registration of a number stays.
// Throws CNotSupportedException for a number above 4095.
void AddECComponent(ComponentID id, const char* name, const char* file, ErrTextProvider provider);
// Registers a component under the next free number (4095, 4094, ...).
ComponentID AddECComponent(const char* name, const char* file, ErrTextProvider provider);
// Registers a text; a language outside 1..8 (0 included) sets all eight.
void RegisterErrText(ComponentID id, unsigned short number, const char* text, LanguageID language);

void SetDefaultECLanguage(LanguageID language);
// "GR", "UK", "FR", "ES", "IT", "NL", "SF" or "HU", exactly.
void SetDefaultECLanguage(const char* code);
LanguageID GetDefaultECLanguage();
// The two-letter code of a language; "UK" for values outside 1..8.
const char* LanguageCode(LanguageID language);

// File name of a built-in component, or null.
const char* CompIDToFN(unsigned short id);

// The text of `code`: at most `size` - 1 bytes (never a cut character) and a
// NUL; nothing is written when `size` is 0.
void GetErrText(uint32_t code, char* buffer, unsigned int size, LanguageID language);
std::string GetErrText(uint32_t code, LanguageID language = LANGUAGE_DEFAULT);
// As GetErrText, but an empty text for 0xA0000 (idle).
void GetStatusText(uint32_t code, char* buffer, unsigned int size, LanguageID language);
std::string GetStatusText(uint32_t code, LanguageID language = LANGUAGE_DEFAULT);
// Writes the German text of a code other than 0 as a trace line.
void TrcEC(uint32_t code);
