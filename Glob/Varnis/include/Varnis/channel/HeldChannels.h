#pragma once
// The channels a writer keeps open between batches while it holds the
// archive's write lock: at most a bound of open files (two a channel), the
// least recently used closed first. Held files carry a shared lock, so
// readers in other processes come in while writers wait. A channel that is
// deleted leaves the list by itself.
//
// While saves are deferred, a batch into a held channel leaves its changed
// block headers in memory: SaveDeferred writes them, as does closing the
// channel. Records that no block on disk counts are cut off when the channel
// is opened again, so a writer killed meanwhile loses only those batches.
#include <cstddef>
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
    // Opens `channel` and holds it, after closing the least recently used
    // beyond the bound; the channel's Open result (6 when open already or
    // when no channel may be held).
    int Open(CVarnisChannel& channel);
    // Closes a held channel and forgets it; its Close result, 0 for one not
    // held. Exceptions pass on, the channel forgotten.
    int Release(CVarnisChannel& channel);
    // Closes every held channel; failures are only logged.
    void ReleaseAll();

    void SetDeferSaves(bool defer) { m_bDeferSaves = defer; }
    // Whether `channel` (held) leaves its changed blocks for SaveDeferred;
    // false when saves are not deferred.
    bool Defer(CVarnisChannel& channel);
    // Batches whose blocks wait for SaveDeferred.
    size_t GetDeferredBatches() const { return m_nDeferredBatches; }
    // Writes the changed blocks of every channel that deferred them.
    // Exceptions pass on; the failed channel is no longer counted as
    // deferring (its failure stops the archiving that wrote it).
    void SaveDeferred();

private:
    friend class CVarnisChannel;
    // Forgets `channel` without closing it.
    void Forget(CVarnisChannel& channel);
    void ReleaseQuietly(CVarnisChannel& channel);

    std::list<CVarnisChannel*> m_Held; // the most recently used first
    size_t m_nMaxChannels = 0;
    bool m_bDeferSaves = false;
    std::vector<CVarnisChannel*> m_Deferred;
    size_t m_nDeferredBatches = 0;
};
