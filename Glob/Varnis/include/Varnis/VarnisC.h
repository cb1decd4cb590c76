/* The archive's flat C interface: management (IVRDBM...), reading
 * (IVRDBR...) and writing through the working thread (IVRDBW...).
 *
 * An instance is one archive object on the heap, made by any of the three
 * create functions and usable with every family; the caller owns it and
 * ends it with a destroy function. Every function but the create functions
 * returns 278 for a null instance, and 278 for a null pointer argument or
 * one that does not fit (a sub-archive of another instance, an unknown mode,
 * a parameter set that is not valid). Texts are zero-terminated 8-bit
 * strings; texts handed back are copied into the caller's buffer (cut to fit,
 * always terminated).
 *
 * Names and parameter texts (archive and measuring-point names, parameter
 * names and values) are UTF-8; bytes that are not valid UTF-8 are taken as
 * Windows-1252 and converted, so "M\xFCnchen" and "M\xC3\xBCnchen" store
 * the same name. They read back in UTF-8. The archive's files hold them in
 * Windows-1252, as existing installations read them: a character outside it
 * is stored as '?'. Paths are file-system bytes, taken as they are; a
 * relative sub-archive path lies in the project's folder. Message texts are
 * records, stored byte for byte.
 *
 * From C the records (GUID, channel id, time stamp, byte and text messages)
 * are plain structs with the library's layout; samples, sample arrays,
 * parameter sets, program infos and sub-archive folders are opaque and made
 * by C++ callers. Arrays handed back (channel ids, samples) are released by
 * the caller with delete[].
 */
#ifndef VARNIS_VARNISC_H
#define VARNIS_VARNISC_H

#include <stdint.h>

#ifdef __cplusplus
#include "Varnis/GUID.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/archive/VarnisArchiveFolder.h"
#include "Varnis/params/VarnisParameterSet.h"
#include "Varnis/records/ArchiveRecords.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/samples/VarnisSample.h"
extern "C" {
#else
typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
#pragma pack(push, 1)
typedef struct SChannelID {
    uint16_t m_wType;
    uint8_t m_bPhase;
    uint8_t m_bValueType;
} SChannelID;
/* Seconds since 1970 and milliseconds, little-endian. */
typedef struct SVarnisTimeStampInMsec {
    uint32_t m_Seconds;
    uint16_t m_Milliseconds;
} SVarnisTimeStampInMsec;
typedef struct SBinary_BYTE {
    SVarnisTimeStampInMsec m_Time;
    uint8_t m_Value;
} SBinary_BYTE;
typedef struct SBinary_Text {
    SVarnisTimeStampInMsec m_Time;
    char m_szText[250];
} SBinary_Text;
#pragma pack(pop)
typedef struct CPQUTCTimeStamp {
    uint32_t m_Seconds;
    uint16_t m_Milliseconds;
} CPQUTCTimeStamp;
typedef struct CVarnisArchive CVarnisArchive;
typedef struct CVarnisArchiveFolder CVarnisArchiveFolder;
typedef struct CVarnisSample CVarnisSample;
typedef struct CVarnisSampleArray CVarnisSampleArray;
typedef struct CVarnisParameterSet CVarnisParameterSet;
typedef struct SProgramInfo SProgramInfo;
#endif

typedef CVarnisArchive* VRDBInstance;

/* The host's notification of a failed write or a full archive: the host's
 * message number, the result code and the message code (1: archiving
 * stopped). Called on the working thread right after the item (or the save
 * of waiting blocks) that caused it, or on the thread of a direct call (the
 * lock's check of the sub-archives, a write that closed a channel that could
 * not be saved) before that call returns. No lock of the library is held
 * while it runs (the instance's lock neither): it may block and wait for any
 * thread of the host, also one that is in a call on this instance, but not
 * for one that unlocks or destroys the instance (that one waits for the
 * working thread). Only the working thread's further items wait for it. It
 * must not call back into the library.
 * Each function that uses an instance takes its lock, as the working thread
 * does for each item: an instance is used by one thread at a time. Only the
 * queueing functions leave it alone. A dialog or message box of the library
 * lets go of it while it waits for the user, so the working thread writes on
 * while one is open; its loop takes it back for each event it handles, the
 * host's own events too: a handler of the host that runs there must not wait
 * for the working thread (an unlock) nor for a thread in a call on the
 * instance.
 * While a dialog of this interface is open on an instance, the calls that
 * would remove, destroy, initialise or rebuild what it shows (the init and
 * destroy functions, IVRDBMRemoveMeasuringPoint, IVRDBRRefresh, and
 * IVRDBMSerialize_0 and _1 when they read) wait until it closes when they
 * come from another thread; on the dialog's own thread (a handler its loop
 * runs) they return 505 at once and change nothing. */
typedef void (*VRDBNotifyFunction)(void* context, uint32_t message, uint32_t result, int32_t code);

/* Work-item kinds of IVRDBWExecuteMessage. */
enum {
    EEXECUTEMESSAGE_BYTEMESSAGE = 0,
    EEXECUTEMESSAGE_TEXTMESSAGE = 1,
    EEXECUTEMESSAGE_SAMPLE = 2,
    EEXECUTEMESSAGE_PARAMETERSET = 3
};

/* Shared by the three families. */
VRDBInstance IVRDBMCreateInstance(void);
uint32_t IVRDBMInitInstance(VRDBInstance instance, const char* path);
/* Stops the working thread when it writes into this instance (every queued
 * item is written first) and releases the write lock. */
uint32_t IVRDBMDestroyInstance(VRDBInstance instance);
VRDBInstance IVRDBRCreateInstance(void);
uint32_t IVRDBRInitInstance(VRDBInstance instance, const char* path);
uint32_t IVRDBRDestroyInstance(VRDBInstance instance);
VRDBInstance IVRDBWCreateInstance(void);
uint32_t IVRDBWInitInstance(VRDBInstance instance, const char* path);
uint32_t IVRDBWDestroyInstance(VRDBInstance instance);

/* Management. */
uint32_t IVRDBMAddArchive(VRDBInstance instance, const char* path, uint32_t mode, uint32_t megaBytes,
                          CVarnisArchiveFolder** folder);
uint32_t IVRDBMAddMessageBinaryByte(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                                    const SBinary_BYTE* message);
uint32_t IVRDBMAddMessageBinaryText(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                                    const SBinary_Text* message);
/* The array and its samples stay the caller's. */
uint32_t IVRDBMAddSample(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                         const CVarnisSampleArray* samples);
/* 0 when the archive can work, 600 when the check found a fault. */
uint32_t IVRDBMCheckConfiguration(VRDBInstance instance);
uint32_t IVRDBMGetActiveFolder(VRDBInstance instance, CVarnisArchiveFolder** folder);
/* The sub-archives in reading order (owned by the instance) and their number
 * in `count`; null with count 0 for a null instance. */
uint32_t IVRDBMGetArrayOfArchiveFolders(VRDBInstance instance, CVarnisArchiveFolder* const** folders,
                                        uint32_t* count);
uint32_t IVRDBMRemoveMeasuringPoint(VRDBInstance instance, GUID guid);
/* The host document's bytes. Store non-zero: the project path goes into
 * `buffer` as a length-prefixed string and the project is saved; `used`
 * gets the string's bytes (278 when more than `size`, the project saved all
 * the same). Store 0: the string is taken from the first `size` bytes of
 * `buffer` (`used`: its bytes) and the instance bound to it and read; 278 for
 * bytes that hold no whole string. */
uint32_t IVRDBMSerialize_0(VRDBInstance instance, int32_t store, uint8_t* buffer, uint32_t size, uint32_t* used);
/* Store non-zero: the project saved; 0: bound to `path` and read. */
uint32_t IVRDBMSerialize_1(VRDBInstance instance, int32_t store, const char* path);
uint32_t IVRDBMSetArchiveFilePath(VRDBInstance instance, const char* path);
uint32_t IVRDBMSetArchiveName(VRDBInstance instance, const char* name);
uint32_t IVRDBMSetMeasuringPointName(VRDBInstance instance, const GUID* guid, const char* name);
uint32_t IVRDBMSetParameterProgramInfo(VRDBInstance instance, const GUID* guid, const SProgramInfo* info);
uint32_t IVRDBMSetParameterSet(VRDBInstance instance, const GUID* guid, const CPQUTCTimeStamp* time,
                               CVarnisParameterSet* set);
uint32_t IVRDBMSetRoundTripArchive(VRDBInstance instance, int32_t on);
uint32_t IVRDBMSwitchArchiveActivation(VRDBInstance instance, CVarnisArchiveFolder* leave,
                                       CVarnisArchiveFolder* activate);
/* The configuration dialog (modal, on the calling thread) over `parent` (the
 * host's window, a QWidget, or null); a non-null name first becomes the
 * archive's name. 0 after the dialog closed; 6 when the user-interface
 * library is not started. */
uint32_t IVRDBMShowDialogConfiguration(VRDBInstance instance, void* parent, const char* name);

/* Reading. */
uint32_t IVRDBRRefresh(VRDBInstance instance);
/* 278 when the text does not fit `size` bytes (the buffer then holds it cut). */
uint32_t IVRDBRGetArchiveFilePath(VRDBInstance instance, char* path, uint32_t size);
/* 502 without any sub-archive (the buffer is left as it was). */
uint32_t IVRDBRGetActiveFolderPath(VRDBInstance instance, char* path, uint32_t size);
/* The ids in a new array (null for none); release with delete[]. 264 when a
 * samples file cannot be read at all: the ids are handed back all the same.
 * The other reading functions give 264 too when a file they take in is
 * damaged, with what the others hold. */
uint32_t IVRDBRGetChannelIDs(VRDBInstance instance, const GUID* guid, SChannelID** ids, uint32_t* count);
uint32_t IVRDBRGetMeasuringPointTimeRange(VRDBInstance instance, const GUID* guid, CPQUTCTimeStamp* first,
                                          CPQUTCTimeStamp* last);
uint32_t IVRDBRGetChannelTimeRange(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                                   CPQUTCTimeStamp* first, CPQUTCTimeStamp* last);
/* Deep copies in a new array (null for none); release with delete[]. 264
 * when a file of the channel is damaged: the samples of its intact blocks are
 * handed back all the same. */
uint32_t IVRDBRGetSamples(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                          const CPQUTCTimeStamp* from, const CPQUTCTimeStamp* to, CVarnisSample** samples,
                          uint32_t* count);
uint32_t IVRDBRIsMeasuringPointEmpty(VRDBInstance instance, const GUID* guid, const CPQUTCTimeStamp* from,
                                     const CPQUTCTimeStamp* to, int32_t* empty);
/* The message dialog (modal, on the calling thread) over `parent` (the host's
 * window, a QWidget, or null), with the measuring point of `guid` selected
 * (null: the whole archive); the configuration dialog in statistic mode.
 * 0 after the dialog closed; 6 when the user-interface library is not
 * started. */
uint32_t IVRDBRShowDialogMessages(VRDBInstance instance, void* parent, const GUID* guid);
uint32_t IVRDBRShowDialogStatistic(VRDBInstance instance, void* parent);

/* Writing through the working thread. Locking starts the process's one
 * working thread for this instance (506 while one runs) and takes the write
 * lock; unlocking returns once every item queued before it is written, then
 * releases the lock (504 when this instance held none; a thread started by
 * another instance runs on). The unlock gives the first failure to close a
 * channel kept open under the lock (262 mostly); a batch that fails is
 * reported with its own call or item. */
uint32_t IVRDBWSetArchiveLock(VRDBInstance instance, int32_t lock, VRDBNotifyFunction notify, void* context,
                              uint32_t message);
uint32_t IVRDBWIsArchiveLocked(VRDBInstance instance, int32_t* locked);
/* The queueing functions copy their data into a work item for the working
 * thread; 507 when none runs (nothing is queued). Above 100 pending items
 * the caller waits until the thread has brought the count back to 100, at
 * most 50 ms per item above 100. */
uint32_t IVRDBWAddMessageBinaryByte(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                                    const SBinary_BYTE* message);
uint32_t IVRDBWAddMessageBinaryText(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                                    const SBinary_Text* message);
/* Takes the samples: the caller's array is emptied. 278 for an empty array. */
uint32_t IVRDBWAddSample(VRDBInstance instance, const GUID* guid, const SChannelID* channel,
                         CVarnisSampleArray* samples);
/* 278 for a set that is not valid. */
uint32_t IVRDBWSetParameterSet(VRDBInstance instance, const GUID* guid, const CPQUTCTimeStamp* time,
                               const CVarnisParameterSet* set);
/* Writes one work item (owned and released by the call) into `archive`; any
 * kind but 0..3 only lowers the pending count. */
void IVRDBWExecuteMessage(VRDBInstance archive, uint32_t kind, void* item);

#ifdef __cplusplus
}
#endif

#endif
