#pragma once
// The update observer: a sender reports "new received values" and "batch
// finished" to its receivers; an evaluator listens to many senders through
// links that carry a link id. Reports carry no data (the message is null in
// every call); the result is an archive result code, the first nonzero one
// a receiver gave.
//
// Ownership: a generator owns its sender, an evaluator its links; a sender
// owns neither its receivers nor its master object. A receiver with
// auto-delete deletes itself when its sender goes.
//
// Each sender holds its own recursive lock across AddReceiver,
// DeleteReceiver, each whole report and its destruction: receivers run inside
// it on the reporting thread and may call back into the same sender there.
#include "Varnis/records/VarnisErrors.h"

#include "Util/StackCS.h"

#include <list>

namespace tamro {

// The common root of the objects that reports name as their master, so
// that a receiver can test what spoke (dynamic_cast).
class GvObject {
public:
    virtual ~GvObject() = default;
};

// The payload of a report; nothing of the system fills one.
class GvUpdateMessage : public GvObject {
public:
    GvUpdateMessage() = default;
};

class GvUpdateReceiver;

class GvUpdateSender : public GvObject {
public:
    explicit GvUpdateSender(GvObject* master) : m_pMaster(master) {}
    // Tells every receiver (OnDestroySender) in list order; each is taken off
    // the list before it is told, so receivers that delete themselves, or
    // others, during the walk leave nothing dangling.
    ~GvUpdateSender() override;
    GvUpdateSender(const GvUpdateSender&) = delete;
    GvUpdateSender& operator=(const GvUpdateSender&) = delete;

    // At the end of the list; no test for one already listed.
    void AddReceiver(GvUpdateReceiver* receiver);
    // Removes the first entry equal to it; nothing when it is not listed.
    void DeleteReceiver(GvUpdateReceiver* receiver);

    // Calls every receiver in list order; the first nonzero result, else 0.
    EVarnisErrors ReportUpdateReceivedValues(GvUpdateMessage* message);
    EVarnisErrors ReportUpdateReceivedValuesFinished(GvUpdateMessage* message);

    GvObject* GetMasterObject() const { return m_pMaster; }

private:
    template <class F>
    EVarnisErrors Report(F&& call);

    GvObject* m_pMaster;
    std::list<GvUpdateReceiver*> m_Receivers;
    CCriticalSection m_Lock;
};

class GvUpdateReceiver : public GvObject {
public:
    // Attaches itself to `sender` (not null).
    GvUpdateReceiver(GvUpdateSender* sender, int autoDelete);
    // Detaches from the sender when still attached.
    ~GvUpdateReceiver() override;
    GvUpdateReceiver(const GvUpdateReceiver&) = delete;
    GvUpdateReceiver& operator=(const GvUpdateReceiver&) = delete;

    // From the sender's destructor: forgets the sender, or with auto-delete
    // deletes this object.
    void OnDestroySender();

    virtual EVarnisErrors OnUpdateReceivedValues(GvUpdateMessage*) { return VARNIS_OK; }
    virtual EVarnisErrors OnUpdateReceivedValuesFinished(GvUpdateMessage*) { return VARNIS_OK; }

    GvUpdateSender* GetSender() const { return m_pSender; }
    int GetAutoDelete() const { return m_nAutoDelete; }

private:
    GvUpdateSender* m_pSender;
    int m_nAutoDelete;
};

class GvUpdateEvaluator;

// Connects one sender to one evaluator; always auto-delete.
class GvUpdateLink : public GvUpdateReceiver {
public:
    GvUpdateLink(GvUpdateSender* sender, GvUpdateEvaluator* evaluator, int linkId);
    // Tells a still connected evaluator (OnLinkDeleted), then detaches.
    ~GvUpdateLink() override;

    void DisconnectEvaluator() { m_pEvaluator = nullptr; }
    int IsLinkId(int id) const { return m_nLinkId == id; }
    int GetLinkId() const { return m_nLinkId; }

    EVarnisErrors OnUpdateReceivedValues(GvUpdateMessage* message) override;
    EVarnisErrors OnUpdateReceivedValuesFinished(GvUpdateMessage* message) override;

private:
    GvUpdateEvaluator* m_pEvaluator;
    int m_nLinkId;
};

// An object with a sender of its own, with itself as master.
class GvUpdateGenerator : public GvObject {
public:
    GvUpdateSender* GetUpdSnd() const { return m_pSender; }

protected:
    GvUpdateGenerator();
    ~GvUpdateGenerator() override;
    GvUpdateGenerator(const GvUpdateGenerator&) = delete;
    GvUpdateGenerator& operator=(const GvUpdateGenerator&) = delete;

private:
    GvUpdateSender* m_pSender;
};

class GvUpdateEvaluator : public GvUpdateGenerator {
    friend class GvUpdateLink;

public:
    // A new link from `sender` with that id; ids and senders may repeat.
    virtual void CreateUpdateLink(int linkId, GvUpdateSender* sender);

    size_t GetLinkCount() const { return m_Links.size(); }

protected:
    GvUpdateEvaluator() = default;
    // Deletes every link (each tells this evaluator, whose own empty
    // OnDeleteReceived then runs), then the sender goes.
    ~GvUpdateEvaluator() override;

    // Removes, disconnects and deletes the first link with that id, without
    // OnDeleteReceived; nothing when there is none.
    void DestroyUpdateLink(int linkId);
    // A link is being deleted while connected: drops it, then OnDeleteReceived.
    void OnLinkDeleted(GvUpdateLink* link, int linkId);

private:
    virtual void OnDeleteReceived(int /*linkId*/) {}
    virtual EVarnisErrors OnUpdateReceivedValues(int /*linkId*/, GvObject* /*master*/, GvUpdateMessage*)
    {
        return VARNIS_OK;
    }
    virtual EVarnisErrors OnUpdateReceivedValuesFinished(int /*linkId*/, GvObject* /*master*/, GvUpdateMessage*)
    {
        return VARNIS_OK;
    }

    std::list<GvUpdateLink*>::iterator SearchLinkId(int linkId);

    std::list<GvUpdateLink*> m_Links;
};

} // namespace tamro
