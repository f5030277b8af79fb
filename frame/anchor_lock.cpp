// The anchor lock's fast path: an uncontended take or release never enters the host.
// Owns: takeAnchorLock, releaseAnchorLock. Invariant: the owner word changes only by compare-and-swap,
// so two threads can never both take the lock; a node goes back on its thread's free list only after it
// was marked free and the lock no longer points at it.
#include "frame/anchor_lock.h"

#include "zeb/host.h"

namespace {

LockOwnerNode* popNode(HostRecord* host, HostThread* thread) noexcept {
  LockOwnerNode* node = thread->freeNodes;
  if (node != nullptr) {
    thread->freeNodes = node->next;
    node->next = nullptr;
    return node;
  }
  return hostCall<0, 148>(host);
}

void pushNode(HostThread* thread, LockOwnerNode* node) noexcept {
  node->next = thread->freeNodes;
  thread->freeNodes = node;
}

}  // namespace

uint32_t takeAnchorLock(HostRecord* host, LockRecord* lock) noexcept {
  HostThread* thread = host != nullptr && host->currentThread != nullptr ? host->currentThread() : nullptr;
  if (thread != nullptr && lock->magic == LOCK_MAGIC && lock->owner.load(std::memory_order_relaxed) == 0) {
    LockOwnerNode* node = popNode(host, thread);
    if (node != nullptr) {
      node->state = LOCK_NODE_TAKEN;
      node->held = 1;
      node->waiterCount = 0;
      std::atomic_ref<uintptr_t>(node->thread).store(thread->identity, std::memory_order_relaxed);
      node->self = node;
      node->lock = lock;
      uintptr_t expected = 0;
      if (lock->owner.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(node),
                                              std::memory_order_acq_rel, std::memory_order_relaxed)) {
        return 0;
      }
      // Lost the race: the node was never published, so it can go straight back.
      node->state = LOCK_NODE_FREE;
      node->held = 0;
      pushNode(thread, node);
    }
  }
  return hostCall<0, 196>(host, lock, 0u);
}

uint32_t releaseAnchorLock(HostRecord* host, LockRecord* lock) noexcept {
  HostThread* thread = host != nullptr && host->currentThread != nullptr ? host->currentThread() : nullptr;
  uintptr_t word = lock->owner.load(std::memory_order_acquire);
  auto* node = reinterpret_cast<LockOwnerNode*>(word);
  // A set contended bit makes `word` an odd address: the compare below then fails and the host wakes
  // the waiters.
  if (thread != nullptr && lock->magic == LOCK_MAGIC && word != 0 && (word & LOCK_CONTENDED) == 0 &&
      node->held == 1 &&
      std::atomic_ref<uintptr_t>(node->thread).load(std::memory_order_relaxed) == thread->identity &&
      node->waiterCount == 0) {
    uintptr_t expected = word;
    if (lock->owner.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed)) {
      node->state = LOCK_NODE_FREE;
      node->held = 0;
      node->lock = nullptr;
      pushNode(thread, node);
      return 0;
    }
  }
  return hostCall<0, 195>(host, lock);
}
