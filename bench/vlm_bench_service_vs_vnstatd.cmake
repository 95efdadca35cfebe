# VelmoraMeterSvc against vnstatd on the same veth interfaces (needs root and vnstat).
set(VLM_BENCH_OWN_MAIN ON)
find_package(SQLite3 REQUIRED)
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}")
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE SQLite::SQLite3)
add_dependencies(${VLM_BENCH_TARGET} VelmoraMeterSvc)
