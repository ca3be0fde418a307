// The research worker's error codes that reach callers, its log target and the pool names.
#pragma once

#include <string_view>

namespace orvo::lab::worker {

inline constexpr std::string_view log_target = "mivor_lib::lab::worker";

namespace codes {
inline constexpr char const* shutting_down = "shutting_down";
inline constexpr char const* timeout = "timeout";
inline constexpr char const* runtime_not_ready = "runtime_not_ready";
inline constexpr char const* worker_spawn = "worker_spawn";
inline constexpr char const* worker_crashed = "worker_crashed";
inline constexpr char const* worker_protocol = "worker_protocol";
inline constexpr char const* worker_error = "worker_error";
}  // namespace codes

enum class PoolKind { Compute, Data };
inline std::string_view pool_name(PoolKind kind) { return kind == PoolKind::Compute ? "compute" : "data"; }

}  // namespace orvo::lab::worker
