// Taking and releasing a module's anchor lock: the lightweight fast path, with the host's services behind it.
// Owns: takeAnchorLock, releaseAnchorLock. The waiting slow path and the owner nodes are the host's
// (services 0/196, 0/195, 0/148; host/locks.cpp).
#pragma once

#include <cstdint>

struct HostRecord;
struct LockRecord;

// 0 when the calling thread holds the lock; otherwise the host's status. Not recursive.
uint32_t takeAnchorLock(HostRecord* host, LockRecord* lock) noexcept;
// 0 when released; the host's status when the caller does not hold it.
uint32_t releaseAnchorLock(HostRecord* host, LockRecord* lock) noexcept;
