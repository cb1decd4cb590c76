/*
 * Formats exceptions and writes them to the application's error log. The reporting functions here
 * all pass through WriteErrorLog, which fetches the application object and so starts it if needed.
 * CVarnisException::Throw logs before it throws, and ExceptionMessage therefore leaves that
 * class's text out.
 */
#include "Varnis/VarnisException.h"

#include "Varnis/VarnisApp.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

void CVarnisException::Throw(const std::string& file, const std::string& action)
{
    const std::string text = "Exception: file = '" + file + "'\naction = " + action;
    WriteErrorLog("CVarnisException", text);
    throw CVarnisException(text);
}

std::string ExceptionMessage(const std::exception& e, size_t limit)
{
    if (dynamic_cast<const CVarnisException*>(&e))
        return {};
    // Other exceptions keep at most `limit` bytes of their text.
    std::string text = e.what();
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

std::string ExceptionClassName(const std::exception& e)
{
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as the deleter; if it fails, the
    // mangled name is returned.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && name ? name.get() : mangled;
}

void WriteErrorLog(const std::string& category, const std::string& text)
{
    GetVarnisApp().WriteErrorLog(category, text);
}

void ReportException(const std::string& operation, const std::exception& e)
{
    // A std::runtime_error("disk full") during "Load" gives: std::runtime_error in 'Load' = 'disk
    // full'.
    WriteErrorLog("CVarnisException",
                  ExceptionClassName(e) + " in '" + operation + "' = '" + ExceptionMessage(e, 500) + "'");
}

void ReportDamagedFile(const std::string& text)
{
    WriteErrorLog(kDamagedFileCategory, text);
}
