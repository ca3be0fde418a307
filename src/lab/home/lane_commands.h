// Lab commands answered on the store lane: the handler runs there whole and reaches the store from LabState.
#pragma once

#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/args.h"
#include "core/dispatcher.h"
#include "core/dispatcher_async.h"
#include "lab/home/with_store.h"

namespace orvo::lab {

template <class Json, class F>
boost::asio::awaitable<Result<Json>> answer_on_lane(F handler, App& app, core::Args args) {
    auto step = [&]() -> Result<Json> { return handler(app, args); };
    auto running = on_store_lane(app, step);
    co_return co_await std::move(running);
}

// `Json` is the answer's type: nlohmann::ordered_json, or core::JsonText for a text the handler writes itself.
template <class Json, class F>
void add_on_lane(core::Dispatcher& dispatcher, std::string_view name, F handler) {
    core::add_coroutine_of<Json>(dispatcher, name, [handler = std::move(handler)](App& app, core::Args args) {
        return answer_on_lane<Json>(handler, app, std::move(args));
    });
}

}  // namespace orvo::lab
