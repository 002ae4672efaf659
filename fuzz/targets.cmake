# The fuzz targets, one per reader of outside bytes: fuzz/<name>.cpp, its seed corpus in
# fuzz/corpus/<name> and, where the format has words worth knowing, fuzz/dict/<name>.dict.
# Read by fuzz/CMakeLists.txt, which builds them, and by the main build, which replays the
# corpora as tests.
set(ROUNDELRY_FUZZ_TARGETS ico heif tiff svgcheck webimage names loadimage answer jpeg)
