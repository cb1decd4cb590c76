#pragma once
// Contents that tell their version apart at any byte: version v of a file is
// a header naming v and a body of a length and pattern that depend on v, so
// a mix of two versions or a cut version never passes as one.
#include <optional>
#include <string>

namespace varnistest {

std::string FileVersion(unsigned long version);
// The version `content` is exactly, or nullopt.
std::optional<unsigned long> WhichVersion(const std::string& content);

} // namespace varnistest
