# An iperf3 TCP flood between two network namespaces with and without the kernel ledger's
# programs attached, beside nethogs on the same flood. Needs root, iperf3 and nethogs.
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_kernel_ledger vlm_test_support)
