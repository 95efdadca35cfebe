# VelmoraMeterSvc (kernel ledger, then capture) against vnstatd on 10 paced veth interfaces, and
# idle. Needs root, iperf3 and vnstat.
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}")
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_test_support)
add_dependencies(${VLM_BENCH_TARGET} VelmoraMeterSvc VLMEmbedDB vlm_core_database)
