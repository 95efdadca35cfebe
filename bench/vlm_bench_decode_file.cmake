# `velmora decode` on a 1.2 M-frame capture file against tcpdump's bare read of it, with
# tcpdump's and tshark's decoding beside it; the decoder alone on the same frames.
set(VLM_BENCH_PLATFORM vlm_platform_fake)
set(VLM_BENCH_OWN_MAIN ON)
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}")
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_sniffers)
if(TARGET velmora)
  add_dependencies(${VLM_BENCH_TARGET} velmora)
endif()
