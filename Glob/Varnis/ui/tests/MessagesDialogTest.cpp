// The message dialog offscreen: the tree of measuring points, the messages
// page of the selected one, the statistic page of the archive, the range
// check, the printout, and the C interface that opens it.
#include "UiFixture.h"

#include "VarnisUi/MessagesDialog.h"

#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/VarnisC.h"
#include "Varnis/archive/VarnisArchiveDialogs.h"
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"

#include "platform/ui/DateTimeCtrl.h"
#include "platform/ui/ListCtrl.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const GUID kFeld = StringToGUID("11111111-2222-3333-4444-555555555555");
const GUID kKabel = StringToGUID("66666666-7777-8888-9999-aaaaaaaaaaaa");
const SChannelID kMessages(CT_Messages, PH_None, MVT_Binary);

// Two instances work on one project: archive writes the names and messages, and reader, opened
// only afterwards, is the one the dialogs show. Expected rows in the tests come from the five
// messages saved in SetUp.
class MessagesTest : public varnisuitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        Open(archive);
        ASSERT_EQ(VARNIS_OK, archive.SetMeasuringPointName(kFeld, "Feld 1"));
        // The backslash makes "Anlage" a folder item with "Kabel 2" below it.
        ASSERT_EQ(VARNIS_OK, archive.SetMeasuringPointName(kKabel, "Anlage\\Kabel 2"));
        // A second ago, in whole seconds: within today up to the dialog's opening.
        const CPQUTCTimeStamp current = CPQUTCTimeStamp::GetCurrentUTCTime();
        // Takes off one second and the milliseconds: 12:00:05.430 becomes 12:00:04.000. The
        // message thus lies before the moment the dialog opens.
        const CPQUTCTimeStamp now = current - CPQMSecTimeSpan(1, current.GetMilliseconds());
        // This message from 2012 is outside the range a dialog opens with; it appears only once a
        // test moves the start back.
        ASSERT_EQ(VARNIS_OK, archive.SaveMessage(kFeld, kMessages, SBinary_Text(Old(), "Gestern")));
        ASSERT_EQ(VARNIS_OK, archive.SaveMessage(kFeld, kMessages, SBinary_Text(now, "Heute")));
        ASSERT_EQ(VARNIS_OK, archive.SaveMessage(kKabel, kMessages, SBinary_Text(now, "Kabel")));
        const SChannelID setTime(CT_SetDeviceTime, PH_None, MVT_Binary);
        // The null GUID addresses the archive's own point. Its two messages go to different
        // channels, so each must show up under a different item.
        ASSERT_EQ(VARNIS_OK, archive.SaveMessage(GetNullGUID(), setTime, SBinary_Text(now, "Uhr gestellt")));
        ASSERT_EQ(VARNIS_OK, archive.SaveMessage(GetNullGUID(), kMessages, SBinary_Text(now, "Archiv gestartet")));
        // The reader is initialised after the last message was saved, so the dialogs find all of
        // them.
        ASSERT_EQ(VARNIS_OK, reader.Init(Project()));
        reader.Refresh();
    }
    static CPQUTCTimeStamp Old() { return CPQUTCTimeStamp::CreateUTCTimeStamp(2012, 6, 1, 8, 0, 0, 0); }

    std::unique_ptr<CMessagesDialog> OpenDialog(const std::string& select = {})
    {
        auto dlg = std::make_unique<CMessagesDialog>(&reader);
        // The choice has to be made before Create. An empty name leaves the dialog to its own
        // initial selection.
        if (!select.empty())
            dlg->SelectMeasuringPoint(select);
        dlg->Create();
        return dlg;
    }
    ui::HTREEITEM Find(ui::TreeCtrl& tree, ui::HTREEITEM parent, const std::string& text)
    {
        // Looks at direct children only and gives null if none has the text, so callers check the
        // result or pass an item known to exist.
        for (ui::HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c))
            if (tree.GetItemText(c) == text)
                return c;
        return nullptr;
    }
    std::vector<std::string> Rows(const CMessagesPage& page)
    {
        std::vector<std::string> rows;
        // Column 1 holds the message text; the time stamps in column 0 are left out because they
        // depend on when the test runs.
        for (int i = 0; i < page.List()->GetItemCount(); ++i)
            rows.push_back(page.List()->GetItemText(i, 1));
        return rows;
    }

    // Members are destroyed in reverse order, so the reader goes before the instance that wrote
    // the project.
    CVarnisArchive archive;
    CVarnisArchive reader;
};

TEST_F(MessagesTest, OpeningWithAPointSelectsItAndListsTodayFromMidnight)
{
    auto dlg = OpenDialog("Feld 1");
    EXPECT_EQ("Status Meldungen", dlg->windowTitle().toStdString());
    ui::TreeCtrl& tree = *dlg->Tree();
    EXPECT_EQ("Plant", tree.GetItemText(tree.GetRootItem()));
    EXPECT_EQ("Feld 1", tree.GetItemText(tree.GetSelectedItem()));
    CMessagesPage* page = dlg->MessagesPage();
    ASSERT_NE(nullptr, page);
    // The two kinds of page exclude each other: while a point shows its messages, there is no
    // statistic page.
    EXPECT_EQ(nullptr, dlg->StatisticPage());
    const ui::SystemTime start = page->Picker(CMessagesPage::kStart)->GetTime();
    const COleDateTime today = CPQLocalTimeStamp::GetCurrentLocalTime().ToOleDateTime();
    // The picker shows local time, so the expected midnight is built from the local date, not from
    // UTC.
    EXPECT_EQ((ui::SystemTime{today.GetYear(), today.GetMonth(), today.GetDay(), 0, 0, 0}), start);
    // "Gestern" belongs to the same point but is dated 2012, so the opening range has to leave it
    // out.
    EXPECT_EQ(std::vector<std::string>{"Heute"}, Rows(*page));
    EXPECT_EQ("Zeitstempel", page->List()->headerItem()->text(0).toStdString());
    EXPECT_EQ("Meldung", page->List()->headerItem()->text(1).toStdString());
}

TEST_F(MessagesTest, BackslashesInNamesBecomeFolderItemsBelowTheArchive)
{
    auto dlg = OpenDialog("Anlage\\Kabel 2");
    ui::TreeCtrl& tree = *dlg->Tree();
    const ui::HTREEITEM folder = Find(tree, tree.GetRootItem(), "Anlage");
    ASSERT_NE(nullptr, folder);
    // The selected point must hang below the folder, and the folder below the root. In the data
    // management dialog such groups stand beside the archive item instead.
    EXPECT_EQ(folder, tree.GetParentItem(tree.GetSelectedItem()));
    ASSERT_NE(nullptr, dlg->MessagesPage());
    EXPECT_EQ(std::vector<std::string>{"Kabel"}, Rows(*dlg->MessagesPage()));
    tree.SelectItem(folder); // a folder shows no page
    EXPECT_EQ(nullptr, dlg->MessagesPage());
    EXPECT_EQ(nullptr, dlg->StatisticPage());
}

TEST_F(MessagesTest, TheRootShowsTheStatisticAndTheRangeSurvivesTheChange)
{
    auto dlg = OpenDialog("Feld 1");
    CMessagesPage* page = dlg->MessagesPage();
    page->Picker(CMessagesPage::kStart)->SetTime(ui::SystemTime{2012, 6, 1, 0, 0, 0});
    // SetTime is followed by the notification a user's change would cause; the page reads its list
    // again in response.
    page->SendNotify(CMessagesPage::kStart, ui::DTN_DATETIMECHANGE);
    // With the wider range both messages appear, the older one first.
    EXPECT_EQ((std::vector<std::string>{"Gestern", "Heute"}), Rows(*page));

    ui::TreeCtrl& tree = *dlg->Tree();
    // From here on the pointer to the former messages page must not be used; the dialog no longer
    // has that page.
    tree.SelectItem(tree.GetRootItem());
    EXPECT_EQ(nullptr, dlg->MessagesPage());
    CVarnisStatisticDialog* stat = dlg->StatisticPage();
    ASSERT_NE(nullptr, stat);
    EXPECT_EQ("Plant", stat->m_strName);
    ASSERT_GE(stat->List()->GetItemCount(), 1);
    EXPECT_EQ("Teilarchiv:1", stat->List()->GetItemText(0, 0));
    EXPECT_TRUE(stat->isVisible());
    // The page lies inside the frame, 8 pixels in from its edges.
    EXPECT_TRUE(dlg->GetDlgItem(CMessagesDialog::kFrame)->geometry().adjusted(8, 8, -8, -8).contains(stat->geometry()));

    // The point gets its page back, and that page must start with the date set earlier. The range
    // therefore has to outlive the page it was entered on.
    tree.SelectItem(Find(tree, tree.GetRootItem(), "Feld 1"));
    ASSERT_NE(nullptr, dlg->MessagesPage());
    EXPECT_EQ((ui::SystemTime{2012, 6, 1, 0, 0, 0}), dlg->MessagesPage()->Picker(CMessagesPage::kStart)->GetTime());
    EXPECT_EQ(2u, Rows(*dlg->MessagesPage()).size());
}

TEST_F(MessagesTest, TheArchivesOwnPointHasItemsForDeviceTimeAndDeviceData)
{
    auto dlg = OpenDialog();
    ui::TreeCtrl& tree = *dlg->Tree();
    // The archive's own point has no name, so its item shows the text of its null GUID.
    const std::string own = "00000000-0000-0000-0000-000000000000";
    const ui::HTREEITEM point = Find(tree, tree.GetRootItem(), own);
    ASSERT_NE(nullptr, point);
    EXPECT_NE(nullptr, Find(tree, point, "Auslesen der Gerätedaten"));
    tree.SelectItem(point);
    ASSERT_NE(nullptr, dlg->MessagesPage());
    // The title is made of the point's name and the kind of message, joined by a backslash.
    EXPECT_EQ(own + "\\Meldung", dlg->MessagesPage()->PrintTitle());
    // Only the message of the ordinary channel is listed; "Uhr gestellt" is kept for the item
    // below.
    EXPECT_EQ(std::vector<std::string>{"Archiv gestartet"}, Rows(*dlg->MessagesPage()));

    tree.SelectItem(Find(tree, point, "Setzen der Gerätezeit"));
    CMessagesPage* page = dlg->MessagesPage();
    ASSERT_NE(nullptr, page);
    // The item must lead to the channel under which SetUp saved "Uhr gestellt". Type, phase and
    // value type are given as numbers, so a changed constant would show up here.
    EXPECT_EQ(0x8001, page->m_ChannelID.m_wType);
    EXPECT_EQ(0, page->m_ChannelID.m_bPhase);
    EXPECT_EQ(1, page->m_ChannelID.m_bValueType);
    EXPECT_EQ(std::vector<std::string>{"Uhr gestellt"}, Rows(*page));
}

TEST_F(MessagesTest, AStartAfterTheEndShowsTheBoundsAndAnEmptyList)
{
    auto dlg = OpenDialog("Feld 1");
    CMessagesPage* page = dlg->MessagesPage();
    const COleDateTime end(2030, 1, 1, 0, 0, 0);
    page->Picker(CMessagesPage::kEnd)->SetTime(ui::SystemTime{2030, 1, 1, 0, 0, 0});
    page->SendNotify(CMessagesPage::kEnd, ui::DTN_DATETIMECHANGE);
    // Moving the end to 2030 leaves it after the start, so no warning may appear yet. This makes
    // sure that the box counted below comes from the start.
    ASSERT_TRUE(answers.boxes.empty());
    page->Picker(CMessagesPage::kStart)->SetTime(ui::SystemTime{2031, 1, 1, 0, 0, 0});
    page->SendNotify(CMessagesPage::kStart, ui::DTN_DATETIMECHANGE);
    ASSERT_EQ(1u, answers.boxes.size());
    // The upper bound named in the text is the end that was just set, not a fixed limit.
    EXPECT_EQ("Die Eingabe liegt nicht im gültigen Zeitbereich\nvon '01.01.1970 00:00:00' bis '01.01.2030 00:00:00'",
              answers.boxes[0].text);
    // The mask 0xF0 keeps the icon bits of the box style and drops those for buttons and other
    // options.
    EXPECT_EQ(ui::MB_ICONWARNING, answers.boxes[0].style & 0xF0);
    // The rows listed before must go; keeping them would show messages that do not fit the dates
    // in the pickers.
    EXPECT_EQ(0, page->List()->GetItemCount());
}

TEST_F(MessagesTest, PrintingHandsTheListedLinesToThePrintView)
{
    auto dlg = OpenDialog("Feld 1");
    dlg->MessagesPage()->OnPrint();
    // The fixture's printer collects jobs instead of printing. One job with one page is expected,
    // and its first text is the title.
    ASSERT_EQ(1u, printer.jobs.size());
    ASSERT_EQ(1u, printer.jobs[0]->pages.size());
    const auto& texts = printer.jobs[0]->pages[0];
    EXPECT_EQ("Feld 1\\Meldung", texts.front().text);
    bool found = false;
    // The message is searched for as part of any text, so the test does not depend on where on the
    // page it stands or what is printed with it.
    for (const auto& t : texts)
        found = found || t.text.find("Heute") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(MessagesTest, HelpButtonAndF1ShowTopic137079)
{
    auto dlg = OpenDialog();
    // The button is pressed by sending its notification; the request is recorded with its topic
    // number and no help window opens.
    dlg->SendNotify(CMessagesDialog::kHelp, ui::BN_CLICKED);
    ASSERT_EQ(1u, answers.helps.size());
    EXPECT_EQ(137079u, answers.helps[0].data);
}

// The dialog through the C interface, closed by the user at once.
TEST_F(MessagesTest, CInterfaceOpensTheDialogWithThePointSelected)
{
    VRDBInstance instance = IVRDBRCreateInstance();
    ASSERT_EQ(0u, IVRDBRInitInstance(instance, Project().c_str()));
    std::string selected;
    // The timer is set before the blocking call below. It fires inside the dialog's own event
    // loop, where the dialog is the active modal window, and closing it there lets the call
    // return.
    QTimer::singleShot(0, [&] {
        auto* dlg = dynamic_cast<CMessagesDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        // The selection is read before EndDialog, while the tree is still in use.
        selected = dlg->Tree()->GetItemText(dlg->Tree()->GetSelectedItem());
        dlg->EndDialog(ui::IDCANCEL);
    });
    EXPECT_EQ(0u, IVRDBRShowDialogMessages(instance, nullptr, &kFeld));
    EXPECT_EQ("Feld 1", selected);
    // Without an instance the call ends with 278 and opens no dialog, so no timer is needed to
    // close one.
    EXPECT_EQ(278u, IVRDBRShowDialogMessages(nullptr, nullptr, nullptr));

    varnisui::UninstallVarnisUi();
    // With the user interface uninstalled, a valid instance gives 6. It is installed again right
    // after, because the installation is shared by the whole process and later tests rely on it.
    EXPECT_EQ(6u, IVRDBRShowDialogMessages(instance, nullptr, nullptr));
    varnisui::InstallVarnisUi();
    IVRDBRDestroyInstance(instance);
}

// The statistic dialog is the configuration dialog's; the C interface
// reaches whichever the user-interface library installed.
struct CountingDialogs : IVarnisArchiveDialogs {
    void ShowMessages(CVarnisArchive&, const std::string&, void*) override {}
    void Configure(CVarnisArchive&, void*) override {}
    // Only this call is counted; the other overrides are empty because the test does not reach
    // them.
    void ShowStatistic(CVarnisArchive&, void*) override { ++statisticCalls; }
    void ManageArchiveData(CVarnisArchive&, void*) override {}
    int statisticCalls = 0;
};

TEST_F(MessagesTest, CInterfaceOpensTheInstalledStatisticDialog)
{
    VRDBInstance instance = IVRDBRCreateInstance();
    ASSERT_EQ(0u, IVRDBRInitInstance(instance, Project().c_str()));
    // Setting null removes the installed dialogs and hands back the previous ones, which the test
    // keeps in order to restore them. With none installed the call gives 6.
    IVarnisArchiveDialogs* const previous = SetVarnisArchiveDialogs(nullptr);
    EXPECT_EQ(6u, IVRDBRShowDialogStatistic(instance, nullptr));
    CountingDialogs dialogs;
    SetVarnisArchiveDialogs(&dialogs);
    EXPECT_EQ(0u, IVRDBRShowDialogStatistic(instance, nullptr));
    // The count shows that the call reached the installed object, and did so once.
    EXPECT_EQ(1, dialogs.statisticCalls);
    EXPECT_EQ(278u, IVRDBRShowDialogStatistic(nullptr, nullptr));
    // The previous dialogs must be back before the local object goes out of scope, or the library
    // would keep a pointer to a destroyed one.
    SetVarnisArchiveDialogs(previous);
    IVRDBRDestroyInstance(instance);
}

} // namespace
