#pragma once
// The archive library's start: its profile (archive size defaults, the
// bound of channel files a writer keeps open, the switches of the error
// log), its language and its error log.
//
// The profile is "Varnis.INI" in the user's settings directory
// ($XDG_CONFIG_HOME, default ~/.config), the error log "Varnis.Log" beside
// it. The library starts once, on first use (StartVarnis starts it
// explicitly; reading any of its texts starts it too), in the language the
// host set (SetVarnisLanguage before the start), else in English.
#include <string>

class CVarnisApp {
public:
    // An application on the profile at `profilePath` (the error log lies
    // beside it with the extension ".Log").
    explicit CVarnisApp(std::string profilePath);

    // Selects the language the host set (none: English), then reads the
    // archive size defaults and the exception log switch, writing the
    // defaults for values that are missing or negative. False when the
    // library's own resources cannot be registered.
    bool InitInstance();
    // The language of the last SetVarnisLanguage; empty before any.
    static std::string HostLanguage();

    // Writes `text` under `category` when the category's switch in the
    // profile's "ErrorLog" section is on; a category met for the first time
    // is written there switched off ("UnreachableSubArchive": on). Failures to
    // write are not reported.
    void WriteErrorLog(const std::string& category, const std::string& text);

    const std::string& ProfilePath() const { return m_strProfile; }
    std::string ErrorLogPath() const;
    // The help file the language chose.
    const std::string& HelpFile() const { return m_strHelpFile; }
    void SetHelpFile(std::string path) { m_strHelpFile = std::move(path); }

    int m_nMinimumArchiveSize = 0;          // MB
    int m_nMinimumArchiveSizePerDevice = 0; // MB per measuring point
    int m_nMaxOpenChannelFiles = 0;         // a writer's channel files kept open

private:
    int ReadSize(const char* key, int def);

    std::string m_strProfile;
    std::string m_strHelpFile;
};

// Starts the library once (later calls give the first result).
bool StartVarnis();
// The process's application object, started on first use.
CVarnisApp& GetVarnisApp();

// Chooses the language resource library and help file: "_en" for a text
// beginning with "en", "_de" for one beginning with "de", else "_en" (the
// comparison is case-sensitive). Before the start it is the language the
// library starts in. English comes from the language library
// "Varnis_en.so" beside the library; German is the library's own table. A
// missing language library keeps the texts in use; the help file changes in
// every case.
void SetVarnisLanguage(std::string language);
