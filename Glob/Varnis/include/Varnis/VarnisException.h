#pragma once
// The one exception of the archive's own code, and the reporting functions
// of the C interface. Every CVarnisException is in the error log (category
// "CVarnisException") before it leaves.
#include "Util/Exceptions.h"

#include <exception>
#include <string>

class CVarnisException : public CException {
public:
    CVarnisException() : CException(std::string()) {}
    explicit CVarnisException(const std::string& text) : CException(text), m_strText(text) {}

    // Formats "Exception: file = '<file>'\naction = <action>", writes it to
    // the error log and throws it.
    [[noreturn]] static void Throw(const std::string& file, const std::string& action);

    std::string m_strText;
};

// The message a caught exception gives for logs and boxes, cut to `limit`
// characters; empty for a CVarnisException (its text is in m_strText).
std::string ExceptionMessage(const std::exception& e, size_t limit);
// The class name of a caught exception ("CFileException", "CVarnisException" ...).
std::string ExceptionClassName(const std::exception& e);

// Hands `text` to the library's error log under `category`.
void WriteErrorLog(const std::string& category, const std::string& text);
// Writes "<class> in '<operation>' = '<message>'" under "CVarnisException".
void ReportException(const std::string& operation, const std::exception& e);
// The error-log category of files that are read only in part (on by default).
inline constexpr const char* kDamagedFileCategory = "Damaged file";
// The error-log category of sub-archives whose path does not resolve here (on
// by default).
inline constexpr const char* kUnreachableSubArchiveCategory = "UnreachableSubArchive";
// Writes `text` under kDamagedFileCategory.
void ReportDamagedFile(const std::string& text);
