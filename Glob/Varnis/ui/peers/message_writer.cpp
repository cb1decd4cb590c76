// Writer of the message dialogs' crash test.
//   message_writer <project path>
// Names one measuring point, locks the archive through the C interface and
// queues text messages "Meldung <n>" at second n from the base time, going on
// after the last one on disk; every 20 messages it unlocks ("<n>": the first
// n messages are on disk) and locks again, until killed.
#include "common/CrashHarness.h"

#include "Varnis/VarnisC.h"

#include <cstdio>
#include <string>

namespace {

const char* kPoint = "9a8b7c6d-5e4f-3a2b-1c0d-e0f1a2b3c4d5";

int Write(const char* project)
{
    VRDBInstance archive = IVRDBWCreateInstance();
    if (IVRDBWInitInstance(archive, project) != 0)
        return 1;
    const GUID point = StringToGUID(kPoint);
    const SChannelID channel(CT_Messages, PH_None, MVT_Binary);
    const CPQUTCTimeStamp base = CPQUTCTimeStamp::CreateUTCTimeStamp(2012, 6, 1, 0, 0, 0, 0);
    if (IVRDBMSetMeasuringPointName(archive, &point, "Anlage\\Feld 1") != 0)
        return 1;
    uint32_t next = 0;
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS(), last = CPQUTCTimeStamp::InvalidTS();
    if (IVRDBRGetChannelTimeRange(archive, &point, &channel, &first, &last) == 0 && !last.IsInvalidTS())
        next = last.GetSecondsSince1970() - base.GetSecondsSince1970() + 1;
    varnistest::StepReporter steps;
    if (IVRDBWSetArchiveLock(archive, 1, nullptr, nullptr, 0) != 0)
        return 1;
    steps.Ready();
    for (uint32_t n = next;;) {
        for (int i = 0; i < 20; ++i, ++n) {
            const SBinary_Text text(base + CPQMSecTimeSpan(n, 0), "Meldung " + std::to_string(n));
            if (IVRDBWAddMessageBinaryText(archive, &point, &channel, &text) != 0)
                return 1;
        }
        if (IVRDBWSetArchiveLock(archive, 0, nullptr, nullptr, 0) != 0)
            return 1;
        steps.Confirm(std::to_string(n));
        if (IVRDBWSetArchiveLock(archive, 1, nullptr, nullptr, 0) != 0)
            return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: message_writer <project>\n");
        return 2;
    }
    return Write(argv[1]);
}
