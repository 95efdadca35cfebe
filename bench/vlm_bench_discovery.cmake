# Adapter discovery: the whole `velmora adapters` command against `ip -j addr` and
# `ifstat -n 1 1`, at 64 and 512 veth interfaces, in namespaces the program builds itself.
set(VLM_BENCH_OWN_MAIN ON)
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}")
add_dependencies(${VLM_BENCH_TARGET} velmora)
