#pragma once
// The directory for this user's runtime files (lock files, sockets): the
// session's $XDG_RUNTIME_DIR, else a directory of this user's own under
// $TMPDIR (default /tmp), made with the mode 0700.
#include <string>

namespace sys {

// 0 and the directory (without a trailing "/"), or an errno value: EPERM
// when the fallback directory exists but is not a directory of this user
// that only this user can use (a link, another owner, group or other
// access), so no other user can plant files in it.
int RuntimeDir(std::string& dir);

} // namespace sys
