#pragma once
// The data manager of a component: a node of the configuration tree that
// holds the component's values in a storage and, while a frame shows its
// page, a backup that Cancel puts back.
#include "Tamro32/cfg/XCfgData.h"

#include <memory>

class TvCfgComp;
class TvCfgDataCheck;

// A component's values. Subclasses copy every value in CopyFrom and make a
// fresh default storage of their own class in MakeEmpty (the backup's).
class TvCfgDataStorage {
public:
    TvCfgDataStorage() = default;
    virtual ~TvCfgDataStorage() = default;
    TvCfgDataStorage(const TvCfgDataStorage&) = delete;
    TvCfgDataStorage& operator=(const TvCfgDataStorage&) = delete;

    virtual void CopyFrom(const TvCfgDataStorage* from) = 0;
    virtual std::unique_ptr<TvCfgDataStorage> MakeEmpty() const = 0;
    // CopyFrom(from); gives this storage.
    TvCfgDataStorage* Clone(const TvCfgDataStorage* from);
};

class TvCfgDataMgr : public XCfgData {
public:
    ~TvCfgDataMgr() override;
    TvCfgDataMgr(const TvCfgDataMgr&) = delete;

    TvCfgDataStorage* GetStorage() const { return m_pStorage.get(); }
    TvCfgDataStorage* GetBackup() const { return m_pBackup.get(); }
    TvCfgComp* GetOwner() const { return m_pOwner; }

    // 0: the backup becomes a copy of the storage; 1: nothing.
    void Update(int how) override;
    // The backup becomes the storage again.
    void Canceled() override;
    virtual std::unique_ptr<TvCfgDataStorage> MakeCfgDataStorage() { return nullptr; }
    virtual void TmpUpdate() {}
    // A failed check, or null.
    virtual std::unique_ptr<TvCfgDataCheck> CheckParams();
    // This node's check, else its children's, depth first; only data
    // managers are checked.
    std::unique_ptr<TvCfgDataCheck> CheckParamsAndPropagate();

protected:
    TvCfgDataMgr(unsigned stringId, const char* name, TvCfgComp* owner);

private:
    friend class TvCfgComp;
    void SetStorage(std::unique_ptr<TvCfgDataStorage> storage) { m_pStorage = std::move(storage); }

    std::unique_ptr<TvCfgDataStorage> m_pStorage;
    std::unique_ptr<TvCfgDataStorage> m_pBackup;
    TvCfgComp* m_pOwner;
};
