// The program's language reaches Qt's own texts (standard buttons) and the
// platform layer's messages from the start, a file named on the command
// line included.
#include "common/AppFixture.h"

#include <algorithm>

#include <QAbstractButton>
#include <QMessageBox>

using korqpartest::AppTest;
using korqpartest::Sample;

namespace {

struct ProgramLanguageCase {
    const char* code;
    const char* yes;
    const char* cancel;
    const char* noPort;
};

class ProgramLanguage : public AppTest, public testing::WithParamInterface<ProgramLanguageCase> {
protected:
    // The measuring-station sample with its port a device that does not exist.
    std::string FileOnAMissingPort()
    {
        std::string text = testsupport::ReadFile(Sample("Messplatz.kqd"));
        const std::string sampleLink = "/tmp/korvalq-devsim";
        const size_t at = text.find(sampleLink);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos)
            text.replace(at, sampleLink.size(), dir_ / "no-such-tty");
        const std::string file = dir_ / "Missing.kqd";
        testsupport::WriteFile(file, text);
        return file;
    }
};

} // namespace

TEST_P(ProgramLanguage, ReachesQtAndThePlatformsMessages)
{
    const ProgramLanguageCase& c = GetParam();
    SetSetting(sys::SettingsRoot::LocalMachine, "Language", c.code);
    ASSERT_TRUE(Start(FileOnAMissingPort()));

    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().toStdString(), c.yes);
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().toStdString(), c.cancel);

    fake_.boxes.clear();
    Doc().OnCommand(32771); // receive the measurement settings
    std::vector<std::string> texts;
    for (const auto& b : fake_.boxes)
        texts.push_back(b.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.noPort), texts.end()) << testing::PrintToString(texts);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ProgramLanguage,
    testing::Values(ProgramLanguageCase{"GR", "&Ja", "Abbrechen", "Die serielle Schnittstelle existiert nicht."},
                    ProgramLanguageCase{"UK", "&Yes", "Cancel", "The serial port does not exist."}));
