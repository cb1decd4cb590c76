// The dialogs of the C interface opened on the instance that the working
// thread writes into: the thread stores the queued batches while the dialog
// waits for the user, and the dialog handles its events holding the
// instance.
#include "UiArchiveFixture.h"

#include "VarnisUi/MessagesDialog.h"

#include "Varnis/VarnisC.h"

#include "testsupport/Timing.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const GUID kPoint = StringToGUID("5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d");
const SChannelID kChannel(CT_Voltage, PH_L1N, MVT_Mean);
constexpr uint32_t kBatches = 20;

CVarnisSample* OneValue(uint32_t second)
{
    const float value = static_cast<float>(second);
    return new CVarnisSample(CPQUTCTimeStamp::CreateUTCTimeStamp(2012, 5, 1, 0, 0, 0, 0) +
                                 CPQMSecTimeSpan(second, 0),
                             CPQMSecTimeSpan(1, 0), 1, &value);
}

// The values a reader finds in the channel.
uint32_t StoredValues(VRDBInstance reader)
{
    const CPQUTCTimeStamp from = CPQUTCTimeStamp::MinTS();
    const CPQUTCTimeStamp to = CPQUTCTimeStamp::MaxTS();
    CVarnisSample* samples = nullptr;
    uint32_t count = 0;
    if (IVRDBRRefresh(reader) != 0 || IVRDBRGetSamples(reader, &kPoint, &kChannel, &from, &to, &samples, &count) != 0)
        return 0;
    std::unique_ptr<CVarnisSample[]> owned(samples);
    uint32_t values = 0;
    for (uint32_t i = 0; i < count; ++i)
        values += static_cast<uint32_t>(owned[i].GetNrOfValues());
    return values;
}

// Runs inside a loop that waits for the user: queues kBatches batches for
// the working thread, then lets the loop run until a reader finds every
// batch queued so far stored (20 s at most), and ends the loop with `close`.
// Each check runs from a timer event of the loop.
class BatchesWhileOpen {
public:
    BatchesWhileOpen(VRDBInstance writer, VRDBInstance reader) : writer_(writer), reader_(reader) {}
    ~BatchesWhileOpen() { Join(); }

    void Queue(uint32_t& queued, std::function<void()> close)
    {
        for (uint32_t i = 0; i < kBatches; ++i, ++queued) {
            CVarnisSampleArray samples;
            samples.Add(OneValue(queued));
            ASSERT_EQ(0u, IVRDBWAddSample(writer_, &kPoint, &kChannel, &samples));
        }
        watcher_ = std::thread([this, expected = queued] {
            stored_ = testsupport::WaitUntil([&] { return StoredValues(reader_) == expected; },
                                             std::chrono::seconds(20));
            watched_ = true;
        });
        QObject::connect(&poll_, &QTimer::timeout, [this, close] {
            heldInEvents_ = heldInEvents_ && writer_->InstanceLock().IsHeldByThisThread();
            if (!watched_)
                return;
            poll_.stop();
            close();
        });
        poll_.start(5);
    }
    void Join()
    {
        if (watcher_.joinable())
            watcher_.join();
    }
    bool Stored() const { return stored_; }
    // Whether the loop handled each check holding the writing instance.
    bool HeldInEvents() const { return heldInEvents_; }

private:
    VRDBInstance writer_;
    VRDBInstance reader_;
    QTimer poll_;
    std::thread watcher_;
    std::atomic<bool> stored_{false}, watched_{false};
    bool heldInEvents_ = true;
};

// A box that waits for its user as a real one does, in an event loop of its
// own, until `whileOpen` ends it.
struct WaitingBoxes : uitest::FakeUiService {
    int MessageBox(QWidget* parent, const std::string& text, const std::string& caption, unsigned style) override
    {
        FakeUiService::MessageBox(parent, text, caption, style);
        QEventLoop loop;
        QTimer::singleShot(0, [&] { whileOpen(loop); });
        loop.exec();
        return answer;
    }
    std::function<void(QEventLoop&)> whileOpen;
};

struct DialogCall {
    const char* name;
    std::function<uint32_t(VRDBInstance)> open;
};

class DialogWhileWritingTest : public varnisuitest::UiArchiveTest {
protected:
    void SetUp() override
    {
        UiArchiveTest::SetUp();
        MakeArchive({varnistest::FolderElement(1, true)});
        ui.answer = ui::IDYES; // any question lets the configuration dialog close
        writer = IVRDBWCreateInstance();
        ASSERT_EQ(0u, IVRDBWInitInstance(writer, Project().c_str()));
        reader = IVRDBRCreateInstance();
        ASSERT_EQ(0u, IVRDBRInitInstance(reader, Project().c_str()));
        ASSERT_EQ(0u, IVRDBWSetArchiveLock(writer, 1, nullptr, nullptr, 0));
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, IVRDBWSetArchiveLock(writer, 0, nullptr, nullptr, 0));
        IVRDBWDestroyInstance(writer);
        IVRDBRDestroyInstance(reader);
        UiArchiveTest::TearDown();
    }

    VRDBInstance writer = nullptr;
    VRDBInstance reader = nullptr;
    uint32_t queued = 0;
};

TEST_F(DialogWhileWritingTest, QueuedBatchesAreStoredWhileADialogOfTheWritingInstanceIsOpen)
{
    const std::vector<DialogCall> dialogs = {
        {"messages", [](VRDBInstance a) { return IVRDBRShowDialogMessages(a, nullptr, nullptr); }},
        {"messages of a point", [](VRDBInstance a) { return IVRDBRShowDialogMessages(a, nullptr, &kPoint); }},
        {"statistic", [](VRDBInstance a) { return IVRDBRShowDialogStatistic(a, nullptr); }},
        {"configuration", [](VRDBInstance a) { return IVRDBMShowDialogConfiguration(a, nullptr, nullptr); }},
    };
    for (const DialogCall& d : dialogs) {
        BatchesWhileOpen batches(writer, reader);
        bool open = false;
        QTimer::singleShot(0, [&] {
            open = QApplication::activeModalWidget() != nullptr;
            batches.Queue(queued, [] {
                if (QWidget* w = QApplication::activeModalWidget())
                    w->close();
            });
        });
        EXPECT_EQ(0u, d.open(writer)) << d.name;
        batches.Join();
        EXPECT_TRUE(open) << d.name;
        EXPECT_TRUE(batches.Stored()) << d.name;
        EXPECT_TRUE(batches.HeldInEvents()) << d.name;
    }
}

// The check's finding waits in a box for the user.
TEST_F(DialogWhileWritingTest, QueuedBatchesAreStoredWhileAMessageBoxOfTheWritingInstanceWaits)
{
    freeMB = 1; // below what the sub-archive keeps free
    WaitingBoxes boxes;
    ui::ScopedUiService scoped(boxes);
    BatchesWhileOpen batches(writer, reader);
    boxes.whileOpen = [&](QEventLoop& loop) { batches.Queue(queued, [&] { loop.quit(); }); };
    EXPECT_EQ(600u, IVRDBMCheckConfiguration(writer));
    batches.Join();
    EXPECT_EQ(1u, boxes.boxes.size());
    EXPECT_TRUE(batches.Stored());
    EXPECT_TRUE(batches.HeldInEvents());
}

} // namespace

namespace {

// Selects every item of a message dialog's tree once.
void SelectEveryItem(CMessagesDialog& dlg)
{
    ui::TreeCtrl& tree = *dlg.Tree();
    std::vector<ui::HTREEITEM> items{tree.GetRootItem()};
    while (!items.empty()) {
        ui::HTREEITEM item = items.back();
        items.pop_back();
        if (!item)
            continue;
        tree.SelectItem(item);
        items.push_back(tree.GetNextSiblingItem(item));
        items.push_back(tree.GetChildItem(item));
    }
}

// While a message dialog of `shown` is open, another thread of the host
// makes `call` on it; the user goes on selecting in the dialog for
// kRounds timer events after the call was made, then closes it. What the
// call gave, and whether it returned while the dialog was open. The user's
// pace leaves the loop waiting for events most of the time.
struct CallBesideDialog {
    static constexpr int kRounds = 20;
    uint32_t result = 0xFFFFFFFF;
    bool returnedWhileOpen = false;

    void Run(VRDBInstance shown, const std::function<uint32_t()>& call)
    {
        std::atomic<bool> open{true}, calling{false}, returnedOpen{false};
        std::atomic<uint32_t> rc{0xFFFFFFFF};
        std::thread host;
        QTimer user;
        int rounds = 0;
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* dlg = dynamic_cast<CMessagesDialog*>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            if (!host.joinable()) {
                host = std::thread([&] {
                    calling = true;
                    rc = call();
                    returnedOpen = open.load();
                });
                return;
            }
            SelectEveryItem(*dlg);
            if (calling && ++rounds == kRounds) {
                user.stop();
                open = false;
                dlg->close();
            }
        });
        user.start(20);
        EXPECT_EQ(0u, IVRDBRShowDialogMessages(shown, nullptr, nullptr));
        if (host.joinable())
            host.join();
        result = rc;
        returnedWhileOpen = returnedOpen;
    }
};

} // namespace

// A host thread removes a measuring point, or destroys the instance, while
// a message dialog of the instance shows it: the call waits until the user
// closed the dialog, which went on using what it shows.
TEST_F(DialogWhileWritingTest, AnotherThreadsRemovalOrDestroyWaitsUntilTheDialogClosed)
{
    CVarnisSampleArray samples;
    samples.Add(OneValue(0));
    ASSERT_EQ(0u, IVRDBMAddSample(writer, &kPoint, &kChannel, &samples));
    CallBesideDialog removal;
    removal.Run(writer, [this] { return IVRDBMRemoveMeasuringPoint(writer, kPoint); });
    EXPECT_EQ(0u, removal.result);
    EXPECT_FALSE(removal.returnedWhileOpen);

    VRDBInstance shown = IVRDBRCreateInstance();
    ASSERT_EQ(0u, IVRDBRInitInstance(shown, Project().c_str()));
    CallBesideDialog destroy;
    destroy.Run(shown, [shown] { return IVRDBRDestroyInstance(shown); });
    EXPECT_EQ(0u, destroy.result);
    EXPECT_FALSE(destroy.returnedWhileOpen);
}

// The same calls from the dialog's own loop (a timer of the host) cannot
// wait for it: they end with 505 and change nothing.
TEST_F(DialogWhileWritingTest, RemovalAndRebuildingFromTheDialogsOwnLoopAreBusy)
{
    CVarnisSampleArray samples;
    samples.Add(OneValue(0));
    ASSERT_EQ(0u, IVRDBMAddSample(writer, &kPoint, &kChannel, &samples));
    std::map<std::string, uint32_t> results;
    QTimer::singleShot(0, [&] {
        results["remove"] = IVRDBMRemoveMeasuringPoint(writer, kPoint);
        results["refresh"] = IVRDBRRefresh(writer);
        results["init"] = IVRDBMInitInstance(writer, Project().c_str());
        results["destroy"] = IVRDBMDestroyInstance(writer);
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    EXPECT_EQ(0u, IVRDBRShowDialogMessages(writer, nullptr, &kPoint));
    const std::map<std::string, uint32_t> busy = {
        {"destroy", 505u}, {"init", 505u}, {"refresh", 505u}, {"remove", 505u}};
    EXPECT_EQ(busy, results);
    EXPECT_EQ(1u, StoredValues(reader));
}
