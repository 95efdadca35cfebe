# The real desktop meter left idle under Xvfb (the program measured is build/bin/VelmoraMeter);
# brings its own main() (it re-runs itself under xvfb-run when there is no display).
find_package(Qt6 REQUIRED COMPONENTS Core)
set(VLM_BENCH_OWN_MAIN ON)
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}")
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_config Qt6::Core)
add_dependencies(${VLM_BENCH_TARGET} VelmoraMeter)
