#pragma once
// An archive as far as its sub-archives ask of it: a project path and a
// number of measuring points.
#include "Varnis/archive/VarnisArchiveHost.h"

#include <string>

namespace varnistest {

class TestArchiveHost final : public IVarnisArchiveHost {
public:
    explicit TestArchiveHost(std::string projectPath = {}) : projectPath(std::move(projectPath)) {}
    std::string GetFilePath() const override { return projectPath; }
    size_t GetMeasuringPointCount() const override { return points; }

    std::string projectPath;
    size_t points = 0;
};

} // namespace varnistest
