#pragma once
// One X server (Xvfb, started here) and one QApplication on it per test
// program.
#include "testsupport/Xvfb.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace xvfbtest {

// A gtest environment: the server and application go when the tests end.
class XvfbEnvironment : public testing::Environment {
public:
    // Null, with the reason in `why`, when there is no server.
    QApplication* Get(std::string& why)
    {
        if (!app_ && why_.empty()) {
            if (testsupport::Xvfb::Program().empty()) {
                why_ = "Xvfb is not installed (package xvfb, see scripts/deps.sh)";
            } else {
                server_ = std::make_unique<testsupport::Xvfb>();
                if (server_->Display().empty()) {
                    why_ = server_->Error();
                } else {
                    qputenv("DISPLAY", server_->Display().c_str());
                    qputenv("QT_QPA_PLATFORM", "xcb");
                    app_ = std::make_unique<QApplication>(argc_, argv_);
                }
            }
        }
        why = why_;
        return app_.get();
    }
    void TearDown() override
    {
        app_.reset();
        server_.reset();
    }

private:
    int argc_ = 1;
    char name_[16] = "zel_xvfb_test";
    char* argv_[2] = {name_, nullptr};
    std::string why_;
    std::unique_ptr<testsupport::Xvfb> server_;
    std::unique_ptr<QApplication> app_;
};

inline XvfbEnvironment& Environment()
{
    static auto* env =
        static_cast<XvfbEnvironment*>(testing::AddGlobalTestEnvironment(new XvfbEnvironment));
    return *env;
}

} // namespace xvfbtest

// The application, or a skip (no Xvfb installed) or failure (it did not start).
#define XVFB_APP_OR_SKIP()                                                                         \
    do {                                                                                           \
        std::string why_;                                                                          \
        if (!xvfbtest::Environment().Get(why_)) {                                                  \
            if (testsupport::Xvfb::Program().empty())                                              \
                GTEST_SKIP() << why_;                                                              \
            FAIL() << why_;                                                                        \
        }                                                                                          \
    } while (false)
