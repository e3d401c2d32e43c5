# The secondary decoders of VCDIFF sections (DJW, FGK and LZMA), linked by
# the VCDIFF reader. LibLZMA::LibLZMA comes from cmake/lzma.cmake: the
# system's library, or the pinned release built from source for the page and
# Windows.
add_library(ovp_vcdiff_secondary ${CMAKE_CURRENT_LIST_DIR}/djw.cc ${CMAKE_CURRENT_LIST_DIR}/fgk.cc
                                 ${CMAKE_CURRENT_LIST_DIR}/lzma.cc)
target_include_directories(ovp_vcdiff_secondary PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(ovp_vcdiff_secondary PRIVATE LibLZMA::LibLZMA)
