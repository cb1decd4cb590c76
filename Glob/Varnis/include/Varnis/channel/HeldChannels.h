#pragma once
// The channels a writer keeps open between batches while it holds the
// archive's write lock: at most a bound of open files (two a channel), the
// least recently used closed first; all archives of the process together
// hold at most half the process's open-file limit. A channel that is
// deleted leaves the list by itself.
//
// A held channel keeps its files' writer locks after a batch (see
// CVarnisChannel::Resume), so the next batch costs no lock and one look for
// a removal. Whoever else wants the files waits with a notice on them:
// every kLookEveryMs the writer looks for such notices at the end of a batch
// and hands those files over. A writer that goes idle gives up what it
// keeps with ReleaseKept (the C interface's working thread does it for its
// host); kept channels not written since the save before also give them up
// at each SaveDeferred.
//
// While saves are deferred, a batch into a held channel leaves its changed
// block headers in memory, and the channel keeps its files with a reader's
// lock: SaveDeferred writes them, as does closing the channel or handing it
// over. Records that no block on disk counts are cut off when the channel
// is opened again, so a writer killed meanwhile loses only those batches. A
// batch that is not deferred into a channel kept with a reader's lock saves
// the deferred blocks first and takes the writer's locks anew.
//
// A failed save of a held channel (closed by the bound, or its deferred
// blocks) is kept: TakeFailure hands it to whoever reports it, and
// GetFailure gives it until the next ResetFailures.
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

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
    // result (6 when open already).
    int Open(CVarnisChannel& channel);
    // Readies a held channel for the next batch; false when it is to be
    // closed and opened anew (its files were removed or replaced). A lock
    // that cannot be had throws as a failed open.
    bool Resume(CVarnisChannel& channel);
    // A batch into a held channel is done: one that defers no blocks keeps
    // its files' writer locks, one that does keeps them as a reader's. Then,
    // at most every kLookEveryMs, the channels somebody waits for are handed
    // over (their deferred blocks saved first).
    void EndBatch(CVarnisChannel& channel);
    static constexpr int64_t kLookEveryMs = 20;
    // Closes a held channel and forgets it; its Close result, 0 for one not
    // held. Exceptions pass on, the channel forgotten.
    int Release(CVarnisChannel& channel);
    // Closes a held channel whose files were removed or replaced. Its
    // deferred batches went with them: that is kept as a failure (6).
    void Drop(CVarnisChannel& channel);
    // Closes every held channel; the first failure (kept as any other), 0
    // when all went well.
    int ReleaseAll();

    void SetDeferSaves(bool defer) { m_bDeferSaves = defer; }
    bool IsDeferring() const { return m_bDeferSaves; }
    // Whether `channel` (held) leaves its changed blocks for SaveDeferred;
    // false when saves are not deferred.
    bool Defer(CVarnisChannel& channel);
    // Batches whose blocks wait for SaveDeferred.
    size_t GetDeferredBatches() const { return m_nDeferredBatches; }
    // Writes the changed blocks of every channel that deferred them. A
    // channel that fails, or whose files were removed meanwhile (it is
    // dropped), is kept as a failure and no longer counted as deferring; the
    // others are saved all the same. The channels saved now keep their
    // files with a reader's lock for the batches to come (readers come in,
    // a waiting writer is let in by the next look for waiters); channels
    // kept from the save before and not written since give them up.
    void SaveDeferred();
    // Whether a channel keeps its files after its blocks were saved.
    bool KeepsFiles() const { return m_nKept > 0; }
    // Every kept channel gives up its files' locks.
    void ReleaseKept();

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
    // Saves the deferred blocks of `channel` (taken off the deferred list);
    // it gives up its locks unless `keep`. A failure is kept.
    void SaveOne(CVarnisChannel& channel, bool keep);
    // `batches` of `channel` went with its removed files: a failure (6).
    void KeepLost(const CVarnisChannel& channel, size_t batches);
    // Forgets that `channel` keeps its files after a save.
    void Unkeep(CVarnisChannel& channel);
    // Marks `channel` as keeping its files since the save `since`.
    void MarkKept(CVarnisChannel& channel, uint64_t since);
    // Hands over the files that somebody waits for, once kLookEveryMs passed since the last look.
    void HandOverWhenAsked();
    // Gives up the files of `channel`, its deferred blocks saved first.
    void HandOver(CVarnisChannel& channel);
    // Gives up the files of a channel that defers nothing.
    void GiveUp(CVarnisChannel& channel);
    // Gives up the files of every kept channel but those kept since save `since`.
    void GiveUpKeptExcept(uint64_t since);

    std::list<CVarnisChannel*> m_Held; // the most recently used first
    size_t m_nMaxChannels = 0;
    bool m_bDeferSaves = false;
    std::vector<CVarnisChannel*> m_Deferred;
    size_t m_nDeferredBatches = 0;
    size_t m_nKept = 0;     // channels that keep their files after a save
    uint64_t m_nSaves = 0;  // SaveDeferred calls, to tell the kept ones apart
    int64_t m_nNextLookMs = 0; // steady clock
    int m_nFailure = 0;
    int m_nUnreported = 0;
};
