# The BPS writer, a library of its own: what makes BPS patches is linked only
# by what makes them (the tests, the benchmark, the fuzz target), never by
# OVPMAKE or OVPFIX. Included from formats/CMakeLists.txt.
add_library(ovp_bps_writer ${CMAKE_CURRENT_LIST_DIR}/writer.cc)
target_link_libraries(ovp_bps_writer PUBLIC ovp_crc32)
