#pragma once
// The channels a writer keeps open between batches while it holds the
// archive's write lock: at most a bound of open files (two a channel), the
// least recently used closed first; all archives of the process together
// hold at most half the process's open-file limit. A channel that is
// deleted leaves the list by itself.
//
// A held channel keeps its files open but holds their locks only while a
// batch is written (see CVarnisChannel::Resume): before each batch it takes
// them, in the order Open takes them, and checks that its files are still
// the ones at their paths; after it, the batch's block headers are saved and
// the locks given up. So nobody waits for a writer between its batches, and
// whoever waits gets in once the batch under way is written.
//
// A failed close of a held channel (by the bound, or at the end) is kept:
// TakeFailure hands it to whoever reports it, and GetFailure gives it until
// the next ResetFailures.
#include <cstddef>
#include <list>

class CVarnisChannel;

class CVarnisHeldChannels {
public:
    CVarnisHeldChannels() = default;
    CVarnisHeldChannels(const CVarnisHeldChannels&) = delete;
    CVarnisHeldChannels& operator=(const CVarnisHeldChannels&) = delete;
    ~CVarnisHeldChannels() { ReleaseAll(); }

    // The bound in open files; below two no channel is held.
    void SetMaxFiles(size_t files);
    size_t GetMaxChannels() const { return m_nMaxChannels; }
    // Whether `channel` is held; it is then the most recently used.
    bool Use(CVarnisChannel& channel);
    // Closes the least recently used channels beyond the bound, and while
    // the process's share of open files is used up; whether one more
    // channel may be held now.
    bool MakeRoom();
    // Opens `channel` and holds it (MakeRoom first); the channel's Open
    // result (6 when open already). Its files stay locked for the batch.
    int Open(CVarnisChannel& channel);
    // Readies a held channel for the next batch; false when it is to be
    // closed and opened anew (its files were removed or replaced). A lock
    // that cannot be had throws as a failed open.
    bool Resume(CVarnisChannel& channel);
    // A batch into a held channel is done: its files' locks are given up.
    void EndBatch(CVarnisChannel& channel);
    // Closes a held channel and forgets it; its Close result, 0 for one not
    // held. Exceptions pass on, the channel forgotten.
    int Release(CVarnisChannel& channel);
    // Closes a held channel whose files were removed or replaced.
    void Drop(CVarnisChannel& channel);
    // Closes every held channel; the first failure (kept as any other), 0
    // when all went well.
    int ReleaseAll();

    // The first failure since the last call, 0 for none.
    int TakeFailure();
    // The first failure since ResetFailures, 0 for none.
    int GetFailure() const { return m_nFailure; }
    void ResetFailures() { m_nFailure = m_nUnreported = 0; }

private:
    friend class CVarnisChannel;
    // Forgets `channel` without closing it.
    void Forget(CVarnisChannel& channel);
    // Release, its failure kept and returned.
    int ReleaseKept(CVarnisChannel& channel);
    void Keep(int result);
    void Hold(CVarnisChannel& channel);

    std::list<CVarnisChannel*> m_Held; // the most recently used first
    size_t m_nMaxChannels = 0;
    int m_nFailure = 0;
    int m_nUnreported = 0;
};
