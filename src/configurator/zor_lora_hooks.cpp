/*
 * Keeps one hook pointer in an atomic, so access needs no lock.
 */
#include "configurator/zor_lora_hooks.h"

#include <atomic>

namespace {
std::atomic<CZorLoraHooks *> g_hooks{nullptr};
}

void SetZorLoraHooks(CZorLoraHooks *hooks) { g_hooks.store(hooks); }

CZorLoraHooks *GetZorLoraHooks() { return g_hooks.load(); }
