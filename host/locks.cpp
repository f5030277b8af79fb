// The lock services behind a module's anchor lock (0/148 new owner node, 0/196 acquire, 0/195 release)
// and the per-thread record the host publishes.
// Owns: the slow path. A waiter marks the owner word contended under the host's lock mutex and sleeps; the
// holder's fast release then fails its compare-and-swap and comes here, where clearing the owner and waking
// happen under that same mutex, so no wake-up is lost.
#include <mutex>
#include <unordered_map>

#include "host/host_internal.h"

namespace zebhost {

namespace {

std::atomic<uintptr_t> nextThreadIdentity{1};
std::atomic<uint64_t> hostGeneration{1};

struct ThreadSlot {
  HostThread published{0, nullptr};
  uint64_t generation = 0;   // the host the free list belongs to; nodes die with their host
};
thread_local ThreadSlot threadSlot;

// Waiters parked per lock, guarded by ZebHost::lockMutex.
std::unordered_map<LockRecord*, uint32_t>& waiterCounts() {
  static std::unordered_map<LockRecord*, uint32_t> counts;
  return counts;
}

LockOwnerNode* makeNode(ZebHost* host) {
  if (allocationFails(host)) return nullptr;
  auto node = std::make_unique<LockOwnerNode>();
  node->self = node.get();
  node->state = LOCK_NODE_FREE;
  LockOwnerNode* raw = node.get();
  std::lock_guard<std::mutex> guard(host->nodeMutex);
  host->nodes.push_back(std::move(node));
  return raw;
}

// 0/148 (): a new owner node, or null when out of memory.
LockOwnerNode* newLockOwnerNode(HostRecord*, uint32_t, uint32_t) {
  ZebHost* host = currentHost();
  return host != nullptr ? makeNode(host) : nullptr;
}

LockOwnerNode* ownerNode(uintptr_t word) { return reinterpret_cast<LockOwnerNode*>(word & ~LOCK_CONTENDED); }

// 0/196 (lock, 0): waits until the calling thread holds the lock. Not recursive: a thread that already
// holds it gets ZEB_BAD_ARGUMENT instead of a deadlock.
uint32_t acquireLock(HostRecord*, uint32_t, uint32_t, LockRecord* lock, uint32_t) {
  ZebHost* host = currentHost();
  if (host == nullptr || lock == nullptr) return ZEB_BAD_ARGUMENT;
  HostThread* thread = currentThreadRecord();
  LockOwnerNode* node = thread->freeNodes;
  if (node != nullptr) {
    thread->freeNodes = node->next;
  } else if ((node = makeNode(host)) == nullptr) {
    return ZEB_NO_MEMORY;
  }
  node->next = nullptr;
  node->state = LOCK_NODE_TAKEN;
  node->held = 1;
  node->waiterCount = 0;
  std::atomic_ref<uintptr_t>(node->thread).store(thread->identity, std::memory_order_relaxed);
  node->self = node;
  node->lock = lock;
  const auto mine = reinterpret_cast<uintptr_t>(node);

  std::unique_lock<std::mutex> guard(host->lockMutex);
  auto& waiters = waiterCounts();
  for (;;) {
    uintptr_t word = lock->owner.load(std::memory_order_acquire);
    if (word == 0) {
      uintptr_t desired = mine | (waiters[lock] > 0 ? LOCK_CONTENDED : 0);
      if (lock->owner.compare_exchange_strong(word, desired, std::memory_order_acq_rel)) return 0;
      continue;
    }
    if (std::atomic_ref<uintptr_t>(ownerNode(word)->thread).load(std::memory_order_relaxed) == thread->identity) {
      node->state = LOCK_NODE_FREE;
      node->held = 0;
      node->next = thread->freeNodes;
      thread->freeNodes = node;
      return ZEB_BAD_ARGUMENT;
    }
    if ((word & LOCK_CONTENDED) == 0 &&
        !lock->owner.compare_exchange_strong(word, word | LOCK_CONTENDED, std::memory_order_acq_rel)) {
      continue;
    }
    ++waiters[lock];
    host->lockWake.wait(guard);
    if (--waiters[lock] == 0) waiters.erase(lock);
  }
}

// 0/195 (lock): releases the caller's hold and wakes the waiters.
uint32_t releaseLock(HostRecord*, uint32_t, uint32_t, LockRecord* lock) {
  ZebHost* host = currentHost();
  if (host == nullptr || lock == nullptr) return ZEB_BAD_ARGUMENT;
  HostThread* thread = currentThreadRecord();
  std::lock_guard<std::mutex> guard(host->lockMutex);
  uintptr_t word = lock->owner.load(std::memory_order_acquire);
  LockOwnerNode* node = ownerNode(word);
  if (node == nullptr || std::atomic_ref<uintptr_t>(node->thread).load(std::memory_order_relaxed) != thread->identity ||
      node->held != 1)
    return ZEB_NOT_LOCK_OWNER;
  lock->owner.store(0, std::memory_order_release);
  node->state = LOCK_NODE_FREE;
  node->held = 0;
  node->lock = nullptr;
  node->next = thread->freeNodes;
  thread->freeNodes = node;
  auto& waiters = waiterCounts();
  auto it = waiters.find(lock);
  if (it != waiters.end() && it->second > 0) host->lockWake.notify_all();
  return 0;
}

}  // namespace

HostThread* currentThreadRecord() {
  ThreadSlot& slot = threadSlot;
  if (slot.published.identity == 0) slot.published.identity = nextThreadIdentity++;
  uint64_t generation = hostGeneration.load(std::memory_order_acquire);
  if (slot.generation != generation) {
    slot.published.freeNodes = nullptr;   // the nodes belonged to a host that is gone
    slot.generation = generation;
  }
  return &slot.published;
}

void freeAllNodes(ZebHost* host) {
  hostGeneration.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard<std::mutex> guard(host->nodeMutex);
  host->nodes.clear();
  std::lock_guard<std::mutex> lockGuard(host->lockMutex);
  waiterCounts().clear();
}

void installLockServices(ServiceTable& table) {
  table.install<0, 148>(&newLockOwnerNode);
  table.install<0, 196>(&acquireLock);
  table.install<0, 195>(&releaseLock);
}

}  // namespace zebhost
