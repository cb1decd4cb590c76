/*
 * Supplies the root node's page and empty storage, and points process-wide settings at test
 * objects for as long as these live. The guards set a global path or message seam in the
 * constructor and reset it in the destructor, so two of the same kind must not overlap. ShowPage
 * drives the headless frame the way a user would, by selecting a tree item.
 */
#include "common/KorTestTree.h"

#include "Tamro32/cfg/XCfgFrameDlg.h"

#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace kortest {

namespace {

struct EmptyStorage : TvCfgDataStorage {
    void CopyFrom(const TvCfgDataStorage*) override {}
    std::unique_ptr<TvCfgDataStorage> MakeEmpty() const override { return std::make_unique<EmptyStorage>(); }
};

} // namespace

std::unique_ptr<XCfgDlg> RootData::MakeDialog(int modal)
{
    return std::make_unique<KorCfgDeviceDlg>(modal, this, GetOwner()->GetManager());
}

std::unique_ptr<TvCfgDataStorage> RootData::MakeCfgDataStorage()
{
    return std::make_unique<EmptyStorage>();
}

TempInfoFile::TempInfoFile()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "korqdev-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    path_ = dir_ / "KorQDev.txt";
    kordev::SetInfoFilePath(path_.string());
}

TempInfoFile::~TempInfoFile()
{
    // Reset before the directory is removed, so the global path does not name a deleted file.
    kordev::SetInfoFilePath({});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void TempInfoFile::Write(const std::string& bytes) const
{
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << bytes;
}

ScopedMessages::ScopedMessages()
{
    tamro::SetMessageSeam(&messages);
}

ScopedMessages::~ScopedMessages()
{
    tamro::SetMessageSeam(nullptr);
}

tamro::MemoryPageControls& ShowPage(XCfgManager& manager, TvCfgComp& root, TvCfgDataMgr* node)
{
    root.Configure("geraet.kqd", 1);
    const auto frames = manager.GetOpenFrames();
    if (frames.empty())
        throw std::runtime_error("no frame");
    XCfgFrameDlg* frame = frames.back();
    const auto& items = frame->GetTreeItems();
    // The position in the item list is also the index that the window's selection takes.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].node == node)
            dynamic_cast<tamro::MemoryFrameWindow&>(*frame->Window()).UserSelects(static_cast<int>(i));
    // Also catches a node that is not in the tree and has no page, since the loop then selects
    // nothing.
    if (!node->GetDialog() || !node->GetDialog()->Controls())
        throw std::runtime_error("page not shown");
    return dynamic_cast<tamro::MemoryPageControls&>(*node->GetDialog()->Controls());
}

} // namespace kortest
