// The update observer: reports, links, and who deletes whom.
#include "Tamro32/update/GvUpdate.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tamro;

namespace {

class Generator : public GvUpdateGenerator {};

// Answers every report with a fixed code and counts the calls.
class CountingReceiver : public GvUpdateReceiver {
public:
    // A nonzero autoDelete hands the receiver to its sender, which then deletes it when it goes.
    // The optional alive counter belongs to the caller and must outlive the receiver, because the
    // destructor still writes to it.
    CountingReceiver(GvUpdateSender* s, int autoDelete, EVarnisErrors answer, int* alive = nullptr)
        : GvUpdateReceiver(s, autoDelete), m_answer(answer), m_alive(alive)
    {
        if (m_alive)
            ++*m_alive;
    }
    ~CountingReceiver() override
    {
        if (m_alive)
            --*m_alive;
    }
    EVarnisErrors OnUpdateReceivedValues(GvUpdateMessage* m) override
    {
        ++calls;
        messages.push_back(m);
        return m_answer;
    }
    EVarnisErrors OnUpdateReceivedValuesFinished(GvUpdateMessage*) override
    {
        ++finished;
        return m_answer;
    }
    int calls = 0;
    int finished = 0;
    std::vector<GvUpdateMessage*> messages;

private:
    EVarnisErrors m_answer;
    int* m_alive;
};

// Records what reaches the evaluator, keyed by the id given to CreateUpdateLink. The using line
// makes DestroyUpdateLink callable from the tests.
class RecordingEvaluator : public GvUpdateEvaluator {
public:
    using GvUpdateEvaluator::DestroyUpdateLink;
    std::vector<int> deleted;
    std::vector<std::pair<int, GvObject*>> reports;

private:
    void OnDeleteReceived(int id) override { deleted.push_back(id); }
    EVarnisErrors OnUpdateReceivedValues(int id, GvObject* master, GvUpdateMessage*) override
    {
        reports.emplace_back(id, master);
        return VARNIS_OK;
    }
};

TEST(GvUpdate, SenderWithoutReceiversReportsZero)
{
    Generator g;
    EXPECT_EQ(g.GetUpdSnd()->ReportUpdateReceivedValues(nullptr), VARNIS_OK);
    EXPECT_EQ(g.GetUpdSnd()->GetMasterObject(), &g);
}

TEST(GvUpdate, FirstNonzeroResultWinsAndAllAreCalled)
{
    // Locals are destroyed in reverse order, so the three receivers go before g and detach from a
    // sender that still exists.
    Generator g;
    CountingReceiver a(g.GetUpdSnd(), 0, EVarnisErrors(0));
    CountingReceiver b(g.GetUpdSnd(), 0, EVarnisErrors(5));
    CountingReceiver c(g.GetUpdSnd(), 0, EVarnisErrors(7));
    // The answers are 0, 5 and 7. The 0 does not settle the result, 5 is the first nonzero answer
    // and is kept, and c is still called although its 7 no longer matters.
    EXPECT_EQ(g.GetUpdSnd()->ReportUpdateReceivedValues(nullptr), 5);
    EXPECT_EQ(g.GetUpdSnd()->ReportUpdateReceivedValuesFinished(nullptr), 5);
    for (auto* r : {&a, &b, &c}) {
        EXPECT_EQ(r->calls, 1);
        EXPECT_EQ(r->finished, 1);
        EXPECT_EQ(r->messages, std::vector<GvUpdateMessage*>{nullptr});
    }
}

TEST(GvUpdate, ReceiverWithoutAutoDeleteOutlivesItsSender)
{
    int alive = 0;
    auto g = std::make_unique<Generator>();
    CountingReceiver keep(g->GetUpdSnd(), 0, VARNIS_OK, &alive);
    // These two must come from new because the sender deletes them. A local object with autoDelete
    // set would be destroyed a second time at the end of its scope.
    new CountingReceiver(g->GetUpdSnd(), 1, VARNIS_OK, &alive);
    new CountingReceiver(g->GetUpdSnd(), 1, VARNIS_OK, &alive);
    EXPECT_EQ(alive, 3);
    g.reset();
    EXPECT_EQ(alive, 1); // the two auto-delete receivers went with the sender
    // The sender clears the back pointer of a receiver it leaves alive, so keep does not point at
    // a destroyed sender.
    EXPECT_EQ(keep.GetSender(), nullptr);
}

TEST(GvUpdate, DeleteReceiverOfAStrangerChangesNothing)
{
    Generator g, other;
    CountingReceiver a(g.GetUpdSnd(), 0, VARNIS_OK);
    CountingReceiver stranger(other.GetUpdSnd(), 0, VARNIS_OK);
    // The stranger is attached to the other generator, so this call finds nothing to remove and a
    // must still get the next report.
    g.GetUpdSnd()->DeleteReceiver(&stranger);
    g.GetUpdSnd()->ReportUpdateReceivedValues(nullptr);
    EXPECT_EQ(a.calls, 1);
}

TEST(GvUpdate, DestroyingAGeneratorDeletesItsLinksAndTellsEachEvaluator)
{
    RecordingEvaluator e1, e2;
    auto channel = std::make_unique<Generator>();
    Generator survivor;
    // Ids 3 and 9 hang on channel, one for each evaluator, and id 4 hangs on survivor. Destroying
    // channel must therefore touch both evaluators but leave e1 one link.
    e1.CreateUpdateLink(3, channel->GetUpdSnd());
    e1.CreateUpdateLink(4, survivor.GetUpdSnd());
    e2.CreateUpdateLink(9, channel->GetUpdSnd());
    ASSERT_EQ(channel->GetUpdSnd()->ReportUpdateReceivedValues(nullptr), VARNIS_OK);
    ASSERT_EQ(e1.reports.size(), 1u);
    // The evaluator gets the generator itself as master, not the sender inside it. The cast gives
    // the pair the same type as the recorded one.
    EXPECT_EQ(e1.reports[0], std::make_pair(3, static_cast<GvObject*>(channel.get())));
    channel.reset();
    EXPECT_EQ(e1.deleted, std::vector<int>{3});
    EXPECT_EQ(e2.deleted, std::vector<int>{9});
    EXPECT_EQ(e1.GetLinkCount(), 1u);
    EXPECT_EQ(e2.GetLinkCount(), 0u);
    survivor.GetUpdSnd()->ReportUpdateReceivedValues(nullptr);
    EXPECT_EQ(e1.reports.back().first, 4);
}

// Ids need not be unique within an evaluator: two links share id 1, and one call removes just the
// one created first.
TEST(GvUpdate, DestroyUpdateLinkRemovesTheFirstOfASharedIdOnly)
{
    RecordingEvaluator e;
    Generator first, second;
    e.CreateUpdateLink(1, first.GetUpdSnd());
    e.CreateUpdateLink(1, second.GetUpdSnd());
    e.DestroyUpdateLink(7); // no such link
    EXPECT_EQ(e.GetLinkCount(), 2u);
    e.DestroyUpdateLink(1);
    EXPECT_EQ(e.GetLinkCount(), 1u);
    // OnDeleteReceived tells of a sender that went away. A link the evaluator destroys itself is
    // not reported.
    EXPECT_TRUE(e.deleted.empty());
    first.GetUpdSnd()->ReportUpdateReceivedValues(nullptr);
    EXPECT_TRUE(e.reports.empty());
    second.GetUpdSnd()->ReportUpdateReceivedValues(nullptr);
    ASSERT_EQ(e.reports.size(), 1u);
    EXPECT_EQ(e.reports[0].second, static_cast<GvObject*>(&second));
}

TEST(GvUpdate, EvaluatorGoingFirstLeavesItsSendersClean)
{
    Generator g;
    CountingReceiver plain(g.GetUpdSnd(), 0, VARNIS_OK);
    {
        // The inner scope ends the evaluator while g lives on. Both links have to leave the
        // sender's list, or the report below would call into destroyed objects.
        RecordingEvaluator e;
        e.CreateUpdateLink(1, g.GetUpdSnd());
        e.CreateUpdateLink(2, g.GetUpdSnd());
    }
    EXPECT_EQ(g.GetUpdSnd()->ReportUpdateReceivedValues(nullptr), VARNIS_OK);
    EXPECT_EQ(plain.calls, 1);
}

// A receiver that deletes another receiver of the same sender when told
// that the sender goes.
class Killer : public GvUpdateReceiver {
public:
    // Takes the address of the test's pointer, not its value, because the victim is created only
    // after the killer is attached.
    Killer(GvUpdateSender* s, GvUpdateReceiver** victim) : GvUpdateReceiver(s, 1), m_victim(victim) {}
    ~Killer() override
    {
        delete *m_victim;
        *m_victim = nullptr;
    }

private:
    GvUpdateReceiver** m_victim;
};

TEST(GvUpdate, SenderDestructionSurvivesReceiversDeletingOthers)
{
    int alive = 0;
    GvUpdateReceiver* victim = nullptr;
    auto g = std::make_unique<Generator>();
    // The killer is attached ahead of the victim, and the victim is itself marked for auto-delete.
    // A sender working from a saved copy of its list would delete the victim a second time.
    new Killer(g->GetUpdSnd(), &victim);
    victim = new CountingReceiver(g->GetUpdSnd(), 1, VARNIS_OK, &alive);
    new CountingReceiver(g->GetUpdSnd(), 1, VARNIS_OK, &alive);
    g.reset();
    EXPECT_EQ(victim, nullptr);
    // Both counting receivers added one and took one away, so neither was leaked.
    EXPECT_EQ(alive, 0);
}

// Detaches another receiver of its sender during a report.
class Detacher : public GvUpdateReceiver {
public:
    Detacher(GvUpdateSender* s, GvUpdateReceiver** victim) : GvUpdateReceiver(s, 0), m_victim(victim) {}
    EVarnisErrors OnUpdateReceivedValues(GvUpdateMessage*) override
    {
        // The pointer is set to null after the delete, so a further report would delete null,
        // which does nothing.
        delete *m_victim;
        *m_victim = nullptr;
        return VARNIS_OK;
    }

private:
    GvUpdateReceiver** m_victim;
};

TEST(GvUpdate, ReceiverDeletedDuringAReportIsNotCalled)
{
    Generator g;
    GvUpdateReceiver* victim = nullptr;
    Detacher d(g.GetUpdSnd(), &victim);
    // The victim would answer 9, which would become the report's result as the first nonzero one.
    // Getting VARNIS_OK back shows that it was skipped.
    victim = new CountingReceiver(g.GetUpdSnd(), 0, EVarnisErrors(9));
    CountingReceiver last(g.GetUpdSnd(), 0, VARNIS_OK);
    EXPECT_EQ(g.GetUpdSnd()->ReportUpdateReceivedValues(nullptr), VARNIS_OK);
    EXPECT_EQ(victim, nullptr);
    // The walk must carry on past the removed entry to the receiver attached after it.
    EXPECT_EQ(last.calls, 1);
}

} // namespace
