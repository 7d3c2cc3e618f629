/*
 * Holds the process-wide listing choice in one atomic, so any thread may set or read it; it starts
 * as Here.
 */
#include "vst3host/module_listing.h"

#include <atomic>

namespace vst3host {

namespace {
std::atomic<ModuleListing> listing{ModuleListing::Here};
}  // namespace

void setModuleListing(ModuleListing where) { listing.store(where, std::memory_order_release); }

ModuleListing moduleListing() { return listing.load(std::memory_order_acquire); }

}  // namespace vst3host
