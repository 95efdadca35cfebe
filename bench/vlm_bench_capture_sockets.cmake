# The detail cycle against the kernel with 10,000 sockets, compared with `ss -tanp`.
set(VLM_BENCH_OWN_MAIN ON)
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_capture)
