#pragma once
// What a sub-archive asks of the archive that owns it: where the project
// file lies (relative sub-archive paths start there) and how many measuring
// points the archive has (the reserve a full drive keeps for them). The
// archive object implements it; tests give a small stand-in.
#include <cstddef>
#include <string>

class IVarnisArchiveHost {
public:
    // The project file's full path; empty while the archive is not bound.
    virtual std::string GetFilePath() const = 0;
    // The number of measuring points across the archive (its connectors).
    virtual size_t GetMeasuringPointCount() const = 0;

protected:
    ~IVarnisArchiveHost() = default;
};
