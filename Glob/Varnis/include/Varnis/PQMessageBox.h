#pragma once
// Message boxes and help of the archive library. The core library knows no
// GUI: a host installs an IVarnisMessageUi (the Qt form forwards to the UI
// service), or registers text arrays that collect the messages instead.
#include <exception>
#include <functional>
#include <string>
#include <vector>

class IVarnisMessageUi {
public:
    virtual ~IVarnisMessageUi() = default;
    // Shows `text` with an OK button and no help; the answer (1 for OK).
    virtual int ShowMessage(const std::string& text) = 0;
    // Opens `helpFile` at the topic of a context number.
    virtual void ShowHelp(const std::string& helpFile, unsigned long context) = 0;
};

// Installs the UI (not owned; null: none) and gives the previous one.
// Without a UI a message goes to the log and is answered with OK.
IVarnisMessageUi* SetVarnisMessageUi(IVarnisMessageUi* ui);
IVarnisMessageUi* GetVarnisMessageUi();

class CPQMessageBox {
public:
    // Appends `text` to the last registered array and gives 1 (OK), or shows it.
    static int Show(const std::string& text);
    // Shows the exception's message (at most 255 characters).
    static void Show(const std::exception& e);
    static bool IsRerouteMessageBoxToLogArray();
    // A non-null array is pushed (it stays the caller's), null pops the last.
    static void RerouteMessageBoxToLogArray(std::vector<std::string>* log);

    // While it lasts, the messages of the thread that made it go to
    // `report` and are answered with OK: no box is opened on that thread.
    class ThreadReport {
    public:
        explicit ThreadReport(std::function<void(const std::string&)> report);
        ~ThreadReport();
        ThreadReport(const ThreadReport&) = delete;
        ThreadReport& operator=(const ThreadReport&) = delete;

    private:
        std::function<void(const std::string&)> m_Report;
        std::function<void(const std::string&)>* m_pPrevious;
    };
};
