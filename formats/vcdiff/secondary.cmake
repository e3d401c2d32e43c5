# The secondary decoders of VCDIFF sections (DJW and FGK): the standard
# library only, linked by the VCDIFF reader.
add_library(ovp_vcdiff_secondary ${CMAKE_CURRENT_LIST_DIR}/djw.cc ${CMAKE_CURRENT_LIST_DIR}/fgk.cc)
target_include_directories(ovp_vcdiff_secondary PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
