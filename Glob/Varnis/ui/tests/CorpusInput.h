#pragma once
// An input of the archive reading fuzzer's corpus, split at lines "====":
// the project file, the measuring point's "ConfData.Inf", the samples and
// data files of one channel, and the channel's file name; always five parts,
// the missing ones empty.
#include <string>
#include <vector>

namespace varnisuitest {

inline std::vector<std::string> SplitCorpusInput(const std::string& input)
{
    const std::string split = "\n====\n";
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t next; parts.size() < 4 && (next = input.find(split, at)) != std::string::npos;
         at = next + split.size())
        parts.push_back(input.substr(at, next - at));
    parts.push_back(input.substr(at));
    parts.resize(5);
    return parts;
}

} // namespace varnisuitest
