# The kernel ledger's reader pass over 10,000 live sockets.
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_kernel_ledger)
