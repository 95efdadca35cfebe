# The detail window's GUI step with 10,000 TCP connections, on the fake platform and Qt's
# offscreen platform; brings its own main() (a QApplication must exist first).
find_package(Qt6 REQUIRED COMPONENTS Widgets)
set(VLM_BENCH_PLATFORM vlm_platform_fake)
set(VLM_BENCH_OWN_MAIN ON)
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_ui)
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}")
