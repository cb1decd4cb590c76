#pragma once
// Where a sub-archive's folder may lie, and the form it is stored in.
#include <string>

class CVarnisArchive;
class CVarnisArchiveFolder;

namespace varnisui {

// The project file's folder (the path up to its last "/").
std::string ProjectDirectory(const std::string& projectPath);
// Without trailing "/" (the root stays "/").
std::string WithoutTrailingSlashes(std::string path);
// `path` equals `dir` or lies below it (exact comparison).
bool IsAtOrBelow(const std::string& path, const std::string& dir);

// The last name of a path (the text after its last "/").
std::string LastName(const std::string& path);
// Whether `folder` holds any file at any depth (or, `withSubfolders`, any
// folder).
bool FolderHoldsAnything(const std::string& folder, bool withSubfolders);

// The project file's form of `folder`: ".\<rest>" (or ".") when it is the
// project's directory or lies below it (case ignored); else its network
// form, relative in the same way when that lies there.
std::string StoredFolderPath(const std::string& folder, const std::string& projectDir);

// Why `folder` cannot hold sub-archive `self` (null: a new one): the text
// to show, or empty when it may. Refused are the folder that holds the
// project file or one above it (emptying it would delete the project), and
// a folder inside another sub-archive's folder or holding one (clearing one
// sub-archive would delete the other's data). Equal folders are not
// judged here (the callers show their own text for them).
std::string FolderOverlap(CVarnisArchive& archive, const std::string& folder, const CVarnisArchiveFolder* self);

} // namespace varnisui
