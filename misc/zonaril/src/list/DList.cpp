#include "zonaril/DList.h"

#include <cstdlib>

namespace {

dlist_node* Walk(dlist_head* head, dlist_node* start, int32_t steps)
{
    dlist_node* n = start ? start : &head->node;
    for (; steps > 0; --steps)
        n = n->next;
    for (; steps < 0; ++steps)
        n = n->prev;
    return n;
}

void Unlink(dlist_head* head, dlist_node* n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->next = nullptr;
    n->prev = nullptr;
    --head->count;
}

void Destroy(dlist_node* n, dlist_destroy destroy)
{
    if (destroy)
        destroy(n);
    else
        std::free(n);
}

// Points the end nodes of a list at its head (or the head at itself).
void Relink(dlist_head* h)
{
    if (h->count == 0) {
        h->node.next = h->node.prev = &h->node;
        return;
    }
    h->node.next->prev = &h->node;
    h->node.prev->next = &h->node;
}

} // namespace

extern "C" {

dlist_head* dlist_init(dlist_head* head)
{
    if (!head)
        return nullptr;
    head->node.next = head->node.prev = &head->node;
    head->count = 0;
    return head;
}

dlist_node* dlist_getat(dlist_head* head, dlist_node* start, int32_t steps)
{
    if (!head)
        return nullptr;
    dlist_node* n = Walk(head, start, steps);
    return n == &head->node ? nullptr : n;
}

int dlist_insertat(dlist_head* head, dlist_node* start, int32_t steps, dlist_node* node)
{
    if (!head || !node || steps == 0)
        return 0;
    dlist_node* at = Walk(head, start, steps);
    dlist_node* p = steps > 0 ? at->prev : at;
    dlist_node* n = steps > 0 ? at : at->next;
    node->next = n;
    node->prev = p;
    p->next = node;
    n->prev = node;
    ++head->count;
    return 1;
}

dlist_node* dlist_removeat(dlist_head* head, dlist_node* start, int32_t steps)
{
    dlist_node* n = dlist_getat(head, start, steps);
    if (n)
        Unlink(head, n);
    return n;
}

int dlist_deleteat(dlist_head* head, dlist_node* start, int32_t steps, dlist_destroy destroy)
{
    dlist_node* n = dlist_removeat(head, start, steps);
    if (!n)
        return 0;
    Destroy(n, destroy);
    return 1;
}

void dlist_kill(dlist_head* head, dlist_destroy destroy)
{
    if (!head)
        return;
    while (head->count != 0) {
        dlist_node* n = head->node.next;
        Unlink(head, n);
        Destroy(n, destroy);
    }
    head->node.next = head->node.prev = nullptr;
}

void dlist_swap(dlist_head* a, dlist_head* b)
{
    if (!a || !b || a == b)
        return;
    dlist_head t = *a;
    *a = *b;
    *b = t;
    Relink(a);
    Relink(b);
}

} // extern "C"
