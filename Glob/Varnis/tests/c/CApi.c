/* Uses the archive's C interface from C: an instance is made, bound, locked;
 * a byte and a text message go through the working thread; the unlock
 * returns when they are on disk; they read back as the measuring point's
 * channel and time range. The tests call this. */
#include <string.h>

#include "Varnis/VarnisC.h"

/* Arrays come back from new[]; the C++ side of the test releases them. */
void varnis_c_release_ids(SChannelID* ids);

static GUID Point(void)
{
    GUID g;
    memset(&g, 0, sizeof g);
    g.Data1 = 0x0c1d2e3fu;
    g.Data2 = 0x4a5b;
    g.Data4[7] = 0xf5;
    return g;
}

int varnis_c_messages(const char* project)
{
    VRDBInstance archive = IVRDBWCreateInstance();
    GUID point = Point();
    SChannelID channel = {0x8000, 0, 1};
    SBinary_BYTE byte;
    SBinary_Text text;
    CPQUTCTimeStamp first, last;
    SChannelID* ids = NULL;
    uint32_t count = 7;
    int32_t locked = 0;
    char path[512];
    int ok = archive != NULL && IVRDBWInitInstance(archive, project) == 0 &&
             IVRDBWSetArchiveLock(archive, 1, NULL, NULL, 0) == 0 && IVRDBWIsArchiveLocked(archive, &locked) == 0 &&
             locked == 1;
    memset(&byte, 0, sizeof byte);
    byte.m_Time.m_Seconds = 1086085815u;
    byte.m_Value = 42;
    memset(&text, 0, sizeof text);
    text.m_Time.m_Seconds = 1086085816u;
    strcpy(text.m_szText, "Start");
    ok = ok && IVRDBWAddMessageBinaryByte(archive, &point, &channel, &byte) == 0 &&
         IVRDBWAddMessageBinaryText(archive, &point, &channel, &text) == 0 &&
         IVRDBWSetArchiveLock(archive, 0, NULL, NULL, 0) == 0 && IVRDBWIsArchiveLocked(archive, &locked) == 0 &&
         locked == 0;
    ok = ok && IVRDBRGetChannelIDs(archive, &point, &ids, &count) == 0 && count == 1 && ids != NULL &&
         ids[0].m_wType == 0x8000;
    ok = ok && IVRDBRGetMeasuringPointTimeRange(archive, &point, &first, &last) == 0 &&
         first.m_Seconds <= 1086085815u && last.m_Seconds >= 1086085816u;
    ok = ok && IVRDBRGetArchiveFilePath(archive, path, sizeof path) == 0 && strcmp(path, project) == 0;
    if (archive != NULL && IVRDBWDestroyInstance(archive) != 0)
        ok = 0;
    varnis_c_release_ids(ids);
    return ok;
}
