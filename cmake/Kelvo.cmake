# Helpers that make a target or a test one call.

find_package(PkgConfig REQUIRED)
pkg_check_modules(TCL REQUIRED IMPORTED_TARGET tcl8.6)
find_package(ZLIB REQUIRED)
find_package(Qt6 6.4 COMPONENTS Core Gui Widgets Network Test)
find_package(GTest)

set(KELVO_WARNINGS -Wall -Wextra)

# The interpreter library, shared; programs with the property KELVO_STATIC_TCL (short-lived
# drivers, whose start-up is much of their run) take the static archive where the system has
# one, which spares the dynamic loader its symbols. Not under the sanitizers.
find_library(KELVO_TCL_ARCHIVE NAMES libtcl8.6.a)
find_library(KELVO_TCL_STUB_ARCHIVE NAMES libtclstub8.6.a)
add_library(kelvo_tcl INTERFACE)
target_include_directories(kelvo_tcl INTERFACE ${TCL_INCLUDE_DIRS})
if(KELVO_TCL_ARCHIVE AND KELVO_TCL_STUB_ARCHIVE AND NOT KELVO_SANITIZE)
  set(kelvo_static_tcl "$<BOOL:$<TARGET_PROPERTY:KELVO_STATIC_TCL>>")
  target_link_libraries(kelvo_tcl INTERFACE
    "$<${kelvo_static_tcl}:${KELVO_TCL_ARCHIVE};${KELVO_TCL_STUB_ARCHIVE};ZLIB::ZLIB;${CMAKE_DL_LIBS};m>"
    "$<$<NOT:${kelvo_static_tcl}>:PkgConfig::TCL>")
else()
  target_link_libraries(kelvo_tcl INTERFACE PkgConfig::TCL)
endif()

# An address and undefined-behaviour sanitizer build of everything (`make sanitize`).
option(KELVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kelvo_library(<folder> [DEPENDS targets...]): the target kelvo_<folder> from every
# source file in the current directory.
function(kelvo_library folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(kelvo_${folder} STATIC ${sources} ${headers})
  target_include_directories(kelvo_${folder} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(kelvo_${folder} PRIVATE ${KELVO_WARNINGS})
  target_compile_definitions(kelvo_${folder} PUBLIC
    KELVO_SOURCE_RESOURCES="${KELVO_RESOURCE_DIR}")
  target_link_libraries(kelvo_${folder} PUBLIC ${ARG_DEPENDS})
  if(ARG_DEPENDS MATCHES "Qt6::")
    set_target_properties(kelvo_${folder} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# kelvo_executable(<name> SOURCES files... [DEPENDS targets...] [STATIC]): a program in
# build/bin. STATIC: the interpreter and the C++ runtime linked in (see kelvo_tcl).
function(kelvo_executable name)
  cmake_parse_arguments(ARG "STATIC" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KELVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  if(ARG_STATIC AND NOT KELVO_SANITIZE)
    set_target_properties(${name} PROPERTIES KELVO_STATIC_TCL ON)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# kelvo_test(<name> SOURCES files... [DEPENDS targets...] [GUI]): a GoogleTest binary
# registered with ctest, linked with the shared test helpers (tests/common). GUI tests run on
# the offscreen platform.
function(kelvo_test name)
  cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KELVO_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} kelvo_testcommon GTest::gtest
    GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KELVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    KELVO_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
    KELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(ARG_GUI)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${CMAKE_BINARY_DIR}/testhome" TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
endfunction()

include(GoogleTest)
