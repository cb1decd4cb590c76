#pragma once
#include <string>

namespace varnis {

// The current local time ("localtime" zone) as the error log's key:
// "%m/%d/%Y_%H:%M:%S". UTC when the zone cannot be loaded.
std::string ErrorLogTimeKey();

} // namespace varnis
