# mcp_calls: the core's tool server, the bare server that is its floor, and the load program that drives them
# and the SDK baseline alike.
add_executable(bench_mcp_calls_server mcp_calls_server.cpp)
target_link_libraries(bench_mcp_calls_server PRIVATE orvo_startup orvo_platform_folders)
add_executable(bench_mcp_calls_load mcp_calls_load.cpp)
target_link_libraries(bench_mcp_calls_load PRIVATE orvo_options Boost::headers fmt::fmt Threads::Threads)
add_executable(bench_mcp_calls_raw mcp_calls_raw.cpp)
target_link_libraries(bench_mcp_calls_raw PRIVATE orvo_options Boost::headers Threads::Threads)
# lab_tool_calls: the lab tool route under the same load, against the dispatcher in process.
add_executable(bench_lab_tool_calls_server lab_tool_calls_server.cpp)
target_link_libraries(bench_lab_tool_calls_server PRIVATE orvo_startup orvo_lab_agents orvo_platform_folders fmt::fmt)
