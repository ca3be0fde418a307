// The lab tools that ask the research worker, under test: the tools' lab with the stand-in worker as its
// runtime, whose answers the test scripts per method and whose requests it reads back, and the application's
// clock in the test's hand for the twelve-minute waits.
#pragma once

#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "lab/research/runtime/status.h"
#include "lab/research/worker/pool.h"
#include "lab_tools_fixture.h"
#include "runtime_fixture.h"
#include "support/manual_clock.h"
#include "support/processes.h"

namespace orvo::lab::test {

class LabWorkerToolsTest : public LabToolsTest {
protected:
    void SetUp() override {
        LabToolsTest::SetUp();
        lab_.app().state().manage<orvo::core::Clock>(clock_);
        worker::install_worker_state(lab_.app(), StandInLab::quick_timings(), steady_);
        runtime::set_ready_runtime(lab_.app(), runtime::ReadyRuntime{ORVO_PYTHON3, ORVO_STAND_IN_SRC});
    }
    void TearDown() override { worker::close_pools(lab_.app()); }

    std::filesystem::path home() { return lab_.state().paths.home; }
    // The stand-in answers `method` by this plan ({"result": …}, {"error": …}, "gate" to wait for a file first).
    void reply(std::string const& method, nlohmann::json plan) {
        note_gates(nlohmann::json{{method, plan}});
        methods_[method] = std::move(plan);
        write_text(home() / "stand-in.json", nlohmann::json{{"methods", methods_}}.dump());
    }
    // The stand-in answers each method of `methods` by its plan, and no other.
    void script(nlohmann::json methods) {
        note_gates(methods);
        methods_ = std::move(methods);
        write_text(home() / "stand-in.json", nlohmann::json{{"methods", methods_}}.dump());
    }
    // The params of the latest request of `method`; none when it was not asked. The stand-in renames each
    // request into place whole, so a file that does not parse is a fault of its own, said as such.
    std::optional<nlohmann::json> asked(std::string const& method) {
        auto path = home() / "requests" / (method + ".json");
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        auto params = nlohmann::json::parse(text, nullptr, false);
        if (params.is_discarded()) {
            ADD_FAILURE() << path << " is not a whole JSON document: \"" << text << "\"";
            return std::nullopt;
        }
        return params;
    }
    // The params of the latest request of `method`, which the test expects to have been asked.
    nlohmann::json sent(std::string const& method) {
        auto params = asked(method);
        EXPECT_TRUE(params) << "the stand-in was not asked " << method;
        return params.value_or(nlohmann::json());
    }
    void forget(std::string const& method) { std::filesystem::remove(home() / "requests" / (method + ".json")); }
    // Lets a gated request go on.
    void release(std::string const& gate) { write_text(home() / gate, ""); }
    void wait_until_asked(std::string const& method) {
        EXPECT_TRUE(orvo::test::eventually([&] { return std::filesystem::exists(home() / "requests" / (method + ".json")); },
                                           std::chrono::seconds(10)))
            << "the stand-in was not asked " << method << " within 10 s";
        asked(method);
    }
    // A call on a thread of its own, whose gated request holds it. Should the test end before it releases the
    // gate (a failed assertion, an exception), every gate scripted so far opens first, so the call ends at once
    // instead of holding the test for the stand-in's minute.
    template <class T>
    class Aside {
    public:
        Aside(std::future<T> future, std::function<void()> open) : future_(std::move(future)), open_(std::move(open)) {}
        Aside(Aside&&) = default;
        ~Aside() {
            if (future_.valid() && future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) open_();
        }
        T get() { return future_.get(); }
        template <class Rep, class Period>
        std::future_status wait_for(std::chrono::duration<Rep, Period> limit) const { return future_.wait_for(limit); }

    private:
        std::future<T> future_;
        std::function<void()> open_;
    };
    template <class F>
    auto aside(F call) -> Aside<decltype(call())> {
        return {std::async(std::launch::async, std::move(call)), [this] { open_gates(); }};
    }
    void note_gates(nlohmann::json const& methods) {
        for (auto const& [method, plan] : methods.items())
            if (plan.is_object() && plan.contains("gate")) gates_.insert(plan["gate"].get<std::string>());
    }
    void open_gates() {
        for (auto const& gate : gates_) release(gate);
    }
    // Polls the read until it gives `want` (at most 20 s).
    bool becomes(std::function<std::string()> const& read, std::string const& want) {
        return orvo::test::eventually([&] { return read() == want; }, std::chrono::seconds(20));
    }
    // Waits until a call has started its wait: one timer more than `before`.
    void wait_for_timer(std::size_t before) {
        orvo::test::eventually([&] { return clock_->pending() != before; }, std::chrono::seconds(20));
        ASSERT_EQ(clock_->pending(), before + 1);
    }

    std::shared_ptr<orvo::test::ManualClock> clock_ = std::make_shared<orvo::test::ManualClock>();
    std::shared_ptr<orvo::test::ManualClock> steady_ = std::make_shared<orvo::test::ManualClock>();
    nlohmann::json methods_ = nlohmann::json::object();
    std::set<std::string> gates_;
};

}  // namespace orvo::lab::test
