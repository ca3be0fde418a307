# mcp_flood: one client's calls with and without a flood of idle connections, against the core's tool server
# (the server program of mcp_calls).
add_executable(bench_mcp_flood mcp_flood.cpp)
target_link_libraries(bench_mcp_flood PRIVATE orvo_options Boost::headers fmt::fmt Threads::Threads)
