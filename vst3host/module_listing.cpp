#include "vst3host/module_listing.h"

#include <atomic>

namespace vst3host {

namespace {
std::atomic<bool> listedApart{false};
}  // namespace

void setModulesListedApart(bool apart) { listedApart.store(apart, std::memory_order_release); }

bool modulesListedApart() { return listedApart.load(std::memory_order_acquire); }

}  // namespace vst3host
