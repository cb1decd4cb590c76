#pragma once
/* Intrusive circular doubly linked list; the head ends every walk. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* First member of every record kept in a list. */
typedef struct dlist_node {
    struct dlist_node* next;
    struct dlist_node* prev;
} dlist_node;

/* The head: node.next is the first node, node.prev the last, both the head
 * itself when the list is empty. */
typedef struct dlist_head {
    dlist_node node;
    uint32_t count;
} dlist_head;

/* Receives a node that left a list; free() when none is given. */
typedef void (*dlist_destroy)(void* node);

dlist_head* dlist_init(dlist_head* head);
dlist_node* dlist_getat(dlist_head* head, dlist_node* start, int32_t steps);
int dlist_insertat(dlist_head* head, dlist_node* start, int32_t steps, dlist_node* node);
dlist_node* dlist_removeat(dlist_head* head, dlist_node* start, int32_t steps);
int dlist_deleteat(dlist_head* head, dlist_node* start, int32_t steps, dlist_destroy destroy);
void dlist_kill(dlist_head* head, dlist_destroy destroy);
void dlist_swap(dlist_head* a, dlist_head* b);

#ifdef __cplusplus
}
#endif
