#pragma once
// Questions to the user and help calls of core code (no Qt): message box
// (text, caption, buttons -> answer) and help (file, command, context). The
// Qt side installs its form; tests answer it and record help calls.
#include <string>

namespace tamro {

// Message box styles and answers, help commands: the Windows values.
inline constexpr unsigned MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
                          MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
                          MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7;
inline constexpr unsigned HELP_CONTEXT = 0x1;

class MessageSeam {
public:
    virtual ~MessageSeam() = default;
    // Shows the box and gives the button chosen (IDOK ...). An empty caption
    // means the application's title.
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned style) = 0;
    // Opens help; an empty file means the application's help file.
    virtual void Help(const std::string& file, unsigned command, unsigned long data) = 0;
};

// The process's seam for core code outside pages. Without one installed, a
// message goes to the utility library's log and is answered with IDOK, and
// help does nothing.
MessageSeam& GetMessageSeam();
// Installs a seam (not owned; null: none); gives the previous one.
MessageSeam* SetMessageSeam(MessageSeam* seam);

// A box through the process's seam with the application's title.
int MessageBox(const std::string& text, unsigned style = MB_OK);

} // namespace tamro
