# Builds the fuzz targets in a second configuration of this tree, with clang, and runs each
# for a few seconds as a test. Included from tests/CMakeLists.txt.
include(ExternalProject)
find_program(CORVALE_CLANGXX clang++)
find_program(CORVALE_CLANG clang)
if(CORVALE_CLANGXX AND CORVALE_CLANG)
    set(fuzz_bin ${CMAKE_BINARY_DIR}/fuzz-build)
    ExternalProject_Add(corvale_fuzz_build
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${fuzz_bin}
        CMAKE_ARGS -DCORVALE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
                   -DCMAKE_C_COMPILER=${CORVALE_CLANG} -DCMAKE_CXX_COMPILER=${CORVALE_CLANGXX}
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
    )
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
    foreach(src ${fuzz_sources})
        get_filename_component(name ${src} NAME_WE)
        add_test(NAME fuzz.${name}
                 COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run-one ${fuzz_bin}/tests/fuzz/${name} 5)
        set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120
                             ENVIRONMENT "CORVALE_TEST_SEAM=1")
    endforeach()
else()
    message(WARNING "clang not found: fuzz targets are not built")
endif()
