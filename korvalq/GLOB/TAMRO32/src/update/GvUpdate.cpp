// The update observer.
#include "Tamro32/update/GvUpdate.h"

#include <algorithm>
#include <vector>

namespace tamro {

// Each receiver is taken off the list before it is told, because OnDestroySender may delete it.
// Its destructor then calls DeleteReceiver on this thread while the lock is held, so m_Lock has to
// be re-entrant; the entry is already gone and nothing more is erased.
GvUpdateSender::~GvUpdateSender()
{
    CStackCS lock(m_Lock);
    while (!m_Receivers.empty()) {
        GvUpdateReceiver* receiver = m_Receivers.front();
        m_Receivers.pop_front();
        receiver->OnDestroySender();
    }
}

void GvUpdateSender::AddReceiver(GvUpdateReceiver* receiver)
{
    CStackCS lock(m_Lock);
    m_Receivers.push_back(receiver);
}

// Removes the first matching entry; a receiver that is not listed is ignored.
void GvUpdateSender::DeleteReceiver(GvUpdateReceiver* receiver)
{
    CStackCS lock(m_Lock);
    auto it = std::find(m_Receivers.begin(), m_Receivers.end(), receiver);
    if (it != m_Receivers.end())
        m_Receivers.erase(it);
}

// Calls every receiver even after an error and returns the first result that is not VARNIS_OK: OK,
// A, B gives A. The lock is held throughout, so other threads wait to attach or detach until the
// report ends.
template <class F>
EVarnisErrors GvUpdateSender::Report(F&& call)
{
    CStackCS lock(m_Lock);
    EVarnisErrors result = VARNIS_OK;
    // A receiver may attach or detach receivers on this thread while it
    // runs: the receivers listed when the report began are called, each only
    // while it is still listed.
    const std::vector<GvUpdateReceiver*> receivers(m_Receivers.begin(), m_Receivers.end());
    for (GvUpdateReceiver* receiver : receivers) {
        // A receiver deleted by an earlier call has detached itself in its destructor, so its
        // stale pointer in the copy is skipped without being used.
        if (std::find(m_Receivers.begin(), m_Receivers.end(), receiver) == m_Receivers.end())
            continue;
        EVarnisErrors r = call(*receiver);
        if (result == VARNIS_OK)
            result = r;
    }
    return result;
}

EVarnisErrors GvUpdateSender::ReportUpdateReceivedValues(GvUpdateMessage* message)
{
    return Report([message](GvUpdateReceiver& r) { return r.OnUpdateReceivedValues(message); });
}

EVarnisErrors GvUpdateSender::ReportUpdateReceivedValuesFinished(GvUpdateMessage* message)
{
    return Report([message](GvUpdateReceiver& r) { return r.OnUpdateReceivedValuesFinished(message); });
}

GvUpdateReceiver::GvUpdateReceiver(GvUpdateSender* sender, int autoDelete)
    : m_pSender(sender), m_nAutoDelete(autoDelete)
{
    // The sender is used at once, so it must not be null.
    sender->AddReceiver(this);
}

GvUpdateReceiver::~GvUpdateReceiver()
{
    // m_pSender is null if the sender died first and left this receiver alive; there is then
    // nothing to detach from.
    if (GvUpdateSender* sender = m_pSender) {
        m_pSender = nullptr;
        sender->DeleteReceiver(this);
    }
}

void GvUpdateReceiver::OnDestroySender()
{
    if (!m_nAutoDelete) {
        m_pSender = nullptr;
        return;
    }
    // An auto-delete receiver must come from new. No member may be touched after this.
    delete this;
}

// Passes autoDelete 1, so the link dies with its sender, and the evaluator learns of it through
// OnLinkDeleted.
GvUpdateLink::GvUpdateLink(GvUpdateSender* sender, GvUpdateEvaluator* evaluator, int linkId)
    : GvUpdateReceiver(sender, 1), m_pEvaluator(evaluator), m_nLinkId(linkId)
{
}

GvUpdateLink::~GvUpdateLink()
{
    if (GvUpdateEvaluator* evaluator = m_pEvaluator) {
        m_pEvaluator = nullptr;
        evaluator->OnLinkDeleted(this, m_nLinkId);
    }
}

EVarnisErrors GvUpdateLink::OnUpdateReceivedValues(GvUpdateMessage* message)
{
    // A link without an evaluator answers OK, so it does not affect the result of the report.
    if (!m_pEvaluator)
        return VARNIS_OK;
    return m_pEvaluator->OnUpdateReceivedValues(m_nLinkId, GetSender()->GetMasterObject(), message);
}

EVarnisErrors GvUpdateLink::OnUpdateReceivedValuesFinished(GvUpdateMessage* message)
{
    if (!m_pEvaluator)
        return VARNIS_OK;
    return m_pEvaluator->OnUpdateReceivedValuesFinished(m_nLinkId, GetSender()->GetMasterObject(), message);
}

GvUpdateGenerator::GvUpdateGenerator() : m_pSender(new GvUpdateSender(this)) {}

GvUpdateGenerator::~GvUpdateGenerator()
{
    // Ends the sender, which in turn deletes its auto-delete receivers and disconnects the others.
    delete m_pSender;
}

void GvUpdateEvaluator::CreateUpdateLink(int linkId, GvUpdateSender* sender)
{
    m_Links.push_back(new GvUpdateLink(sender, this, linkId));
}

GvUpdateEvaluator::~GvUpdateEvaluator()
{
    // Each link's OnLinkDeleted drops it; the subclass's hooks are gone by
    // now, so this class's empty OnDeleteReceived runs.
    while (!m_Links.empty())
        delete m_Links.front();
}

std::list<GvUpdateLink*>::iterator GvUpdateEvaluator::SearchLinkId(int linkId)
{
    return std::find_if(m_Links.begin(), m_Links.end(), [linkId](GvUpdateLink* l) { return l->IsLinkId(linkId); });
}

// Removes the first link with this id; an unknown id does nothing. The entry is erased while its
// iterator is still valid, since the link's destructor calls back into OnLinkDeleted if its
// evaluator is still set.
void GvUpdateEvaluator::DestroyUpdateLink(int linkId)
{
    auto it = SearchLinkId(linkId);
    if (it == m_Links.end())
        return;
    GvUpdateLink* link = *it;
    m_Links.erase(it);
    link->DisconnectEvaluator();
    delete link;
}

// Called from the link's destructor, so the link is compared only by address. This erase is what
// lets the loop in ~GvUpdateEvaluator end.
void GvUpdateEvaluator::OnLinkDeleted(GvUpdateLink* link, int linkId)
{
    auto it = std::find(m_Links.begin(), m_Links.end(), link);
    if (it != m_Links.end())
        m_Links.erase(it);
    OnDeleteReceived(linkId);
}

} // namespace tamro
