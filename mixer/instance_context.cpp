/*
 * Keeps the process-wide registry of live contexts behind one mutex. Creating a context gives it
 * the next peer id above a per-process base and marks only the first one ever made as first.
 * Retain and release count references under the same mutex. The last release unregisters the
 * context and deletes it after the lock is dropped. Lookups scan the list under the lock, and
 * snapshots copy it.
 */
#include "mixer/instance_context.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace zel {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<InstanceContext*> contexts;  // creation order
    bool createdBefore = false;
    std::uint64_t idBase = 0;
    std::uint64_t counter = 0;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// A per-process base for peer ids, so that ids of different processes (and of
// different loads of the module) are unlikely to meet in saved projects.
std::uint64_t computeIdBase() {
    // The address of this static mixes where the module was loaded into the base.
    static int anchor = 0;
    const auto ticks = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count());
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&anchor));
    // Bit 63 and the low 16 bits are cleared, so ids up to base + 65535 differ from the base only
    // in low bits.
    const std::uint64_t base = ((ticks << 21) ^ (address >> 4)) & 0x7FFFFFFFFFFF0000ull;
    // The base is never zero, since an id of 0 means none.
    return base != 0 ? base : 0x5A5A0000ull;
}

}  // namespace

InstanceContext* createContext() {
    auto* context = new InstanceContext();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The base is computed once, at the first creation.
    if (r.idBase == 0) r.idBase = computeIdBase();
    context->peerId = r.idBase + r.counter + 1;
    ++r.counter;
    // createdBefore is never reset, so a context made after all others are released is not first.
    context->first = !r.createdBefore;
    r.createdBefore = true;
    r.contexts.push_back(context);
    return context;
}

void retainContext(InstanceContext* context) {
    if (context == nullptr) return;
    std::lock_guard<std::mutex> lock(registry().mutex);
    ++context->referenceCount;
}

void releaseContext(InstanceContext* context) {
    if (context == nullptr) return;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // The context stays registered while any reference remains.
        if (--context->referenceCount > 0) return;
        r.contexts.erase(std::remove(r.contexts.begin(), r.contexts.end(), context), r.contexts.end());
    }
    // Deleted outside the registry lock.
    delete context;
}

InstanceContext* findContextById(std::uint64_t id) {
    // Id 0 never matches a context.
    if (id == 0) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (InstanceContext* context : r.contexts) {
        if (context->peerId == id) return context;
    }
    return nullptr;
}

std::vector<InstanceContext*> snapshotContexts() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The copied pointers carry no reference of their own.
    return r.contexts;
}

}  // namespace zel
