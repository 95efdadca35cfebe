# An iperf3 TCP flood between two network namespaces with and without the kernel ledger's
# programs attached; VelmoraMeterSvc beside nethogs on a TCP and a UDP flood. Needs root, iperf3
# and nethogs.
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}")
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_kernel_ledger vlm_test_support)
add_dependencies(${VLM_BENCH_TARGET} VelmoraMeterSvc VLMEmbedDB vlm_core_database)
