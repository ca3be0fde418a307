// A data-provider key sent from a page through the shell's invoker to `lab_set_api_key`: every heap block
// that held it is overwritten before it is released. This program replaces the global allocation functions
// to look into each block as it goes back.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>

#include <nlohmann/json.hpp>

#include "fakes/shell_fakes.h"
#include "lab/research/worker/pool.h"
#include "lib/shell/invoke.h"
#include "lib/shell/listeners.h"
#include "support/harness.h"
#include "support/processes.h"
#include "vault/services.h"

namespace {

// The key is kept in static storage, never on the heap, so that only the program's own copies are seen.
char const needle[] = "Zq4Rw8Tn2Yp6Ls0Kd3Hf7Jb1Xc5Vm9Ga";
std::atomic<bool> watching{false};
std::atomic<int> unwiped{0};

void look(void* block) noexcept {
    if (!block || !watching.load(std::memory_order_relaxed)) return;
    auto size = malloc_usable_size(block);
    if (memmem(block, size, needle, sizeof needle - 1)) unwiped.fetch_add(1);
}

void* allocate(std::size_t size) {
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* block) noexcept {
    look(block);
    std::free(block);
}
void operator delete[](void* block) noexcept {
    look(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    look(block);
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    look(block);
    std::free(block);
}

namespace orvo {
namespace {

using nlohmann::json;

TEST(LabKeyWipe, EveryCopyOfTheKeyIsZeroedBeforeItIsReleased) {
    test::TestApp t({.subsystems = {lib::Subsystem::Settings, lib::Subsystem::Vault}});
    auto windows = std::make_shared<test::FakeWindows>();
    windows->windows["main"] = {};
    t.app().state().manage<core::Windows>(windows);
    lib::shell::Listeners listeners;
    lib::shell::Invoker invoker{t.app(), t.dispatcher(), lib::shell::Acl::program(), *windows, listeners};
    // No research worker answers: the status after the change is the offline one.
    lab::worker::close_pools(t.app());

    auto promise = std::make_shared<std::promise<bool>>();
    auto answered = promise->get_future();
    core::ReplyHandle reply([promise](core::ReplyHandle::Outcome outcome, std::string const&) {
        promise->set_value(outcome == core::ReplyHandle::Outcome::Resolved);
    });
    // The watch sees a copy released unwiped.
    watching = true;
    void* block = ::operator new(64);
    std::memcpy(block, needle, sizeof needle);
    ::operator delete(block);
    watching = false;
    ASSERT_EQ(unwiped.exchange(0), 1);

    json args = {{"service", "fred"}, {"key", std::string(" ") + needle + "\n"}};
    watching = true;
    invoker.invoke({"main", "main", lib::shell::Origin::Local}, "lab_set_api_key", std::move(args), std::move(reply));
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(answered.get());
    // The command's task lets its frame go right after it answered, and the reply it held with it.
    EXPECT_TRUE(test::eventually([&] { return promise.use_count() == 1; }));
    watching = false;
    EXPECT_EQ(unwiped.load(), 0);

    auto entry = vault::find_by_service(t.app(), "fred");
    ASSERT_TRUE(entry && *entry);
    auto stored = vault::read_secret(t.app(), (*entry)->id, "test", "check");
    ASSERT_TRUE(stored && stored->secret);
    EXPECT_EQ(stored->secret->str(), needle);
}

}  // namespace
}  // namespace orvo
