# The monitor of `velmora live` on the Linux backend, inside a namespace the program builds
# itself (its own main() sets the namespace up before any benchmark runs). The /proc/net/dev
# reference uses the backend's parser.
set(VLM_BENCH_OWN_MAIN ON)
target_sources(${VLM_BENCH_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/cli/MeterMonitor.cpp)
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_platform_linux_parsers)
