# Start-up discovery against `ifstat -n 1 1`, in a namespace the program builds itself.
set(VLM_BENCH_OWN_MAIN ON)
