#pragma once
// The status text field: each text becomes a new line at the end, the view
// follows the last line, and the text is kept below a limit by dropping
// its oldest lines.
#include "Tamro32/status/StatusWindow.h"

#include <cstddef>
#include <string>

class TvStatusEdit {
public:
    // Bytes of text the field keeps.
    static constexpr size_t kTextLimit = 30000;

    // The field of a status window (null: none; appending does nothing).
    void Bind(tamro::StatusWindow* field) { field_ = field; }
    void Append(const std::string& text);
    void Clear();

    // `text` with `line` as its new last line (after CR LF unless `text` is
    // empty), then its oldest lines dropped until it fits `limit`; a last
    // line longer than the limit keeps its end.
    static std::string AppendLine(std::string text, const std::string& line, size_t limit);

private:
    tamro::StatusWindow* field_ = nullptr;
};
