/*
 * Sets the language of Qt's own texts and the default locale from a two-letter code, and picks
 * between German and English texts by the same code. The last code and the installed translator
 * are kept in globals, without locking.
 */
#include "platform/ui/QtLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include <algorithm>
#include <array>
#include <utility>

namespace ui {

namespace {

constexpr std::array<std::pair<std::string_view, QLocale::Language>, 8> kLanguages{{
    {"GR", QLocale::German}, {"UK", QLocale::English}, {"FR", QLocale::French}, {"ES", QLocale::Spanish},
    {"IT", QLocale::Italian}, {"NL", QLocale::Dutch}, {"SF", QLocale::Finnish}, {"HU", QLocale::Hungarian},
}};

// The application object owns the translator; the QPointer turns null if it is deleted there.
QPointer<QTranslator> g_translator;
std::string g_code;

} // namespace

bool SetQtLanguage(std::string_view code)
{
    if (g_translator) {
        QCoreApplication::removeTranslator(g_translator);
        delete g_translator;
    }
    g_code = code;
    const auto* known = std::find_if(kLanguages.begin(), kLanguages.end(),
                                     [code](const auto& l) { return l.first == code; });
    // An unknown or empty code counts as success and falls back to the system locale.
    if (known == kLanguages.end()) {
        QLocale::setDefault(QLocale::system());
        return true;
    }
    const QLocale locale(known->second);
    QLocale::setDefault(locale);
    if (known->second == QLocale::English)
        return true; // Qt's own texts
    auto* translator = new QTranslator(QCoreApplication::instance());
    // On failure the new code and locale stay in force; only the translation is absent.
    if (!translator->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    g_translator = translator;
    return true;
}

const std::string& QtLanguage()
{
    return g_code;
}

// Codes other than GR, FR included, get English; no code means German.
const char* PlatformText(const char* german, const char* english)
{
    return g_code.empty() || g_code == "GR" ? german : english;
}

} // namespace ui
