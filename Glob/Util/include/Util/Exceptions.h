#pragma once
// Exceptions the utility library throws where the framework threw its own.
#include <stdexcept>
#include <string>

class CException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operation the object does not offer, or an argument it cannot take.
class CNotSupportedException : public CException {
public:
    explicit CNotSupportedException(const std::string& what = "not supported") : CException(what) {}
};
