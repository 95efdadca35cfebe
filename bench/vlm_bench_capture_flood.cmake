# A TCP flood between two network namespaces with the detail running, beside nethogs. Needs root,
# iperf3 and nethogs; says so and records nothing without them.
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_desktop vlm_capture vlm_test_support)
