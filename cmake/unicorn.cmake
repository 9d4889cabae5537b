# The CPU emulator pcsim runs on: unicorn 2.1.4 built from the archive in
# third_party/ with our patches applied (x86 only, static, once per build
# directory). The target `unicorn` carries its include directory and libraries.
include(ExternalProject)

set(UNICORN_ARCHIVE ${CMAKE_SOURCE_DIR}/third_party/unicorn-2.1.4.tar.gz)
set(UNICORN_PATCHES
  ${CMAKE_SOURCE_DIR}/third_party/unicorn-2.1.4-store-fast-path.patch
  ${CMAKE_SOURCE_DIR}/third_party/unicorn-2.1.4-cheap-hooks.patch)
set(UNICORN_PREFIX ${CMAKE_BINARY_DIR}/unicorn)
set(UNICORN_SOURCE ${UNICORN_PREFIX}/src/unicorn)
set(UNICORN_BINARY ${UNICORN_PREFIX}/build)
set(UNICORN_LIBRARY ${UNICORN_BINARY}/libunicorn.a)

set(_patch_commands)
foreach(p ${UNICORN_PATCHES})
  list(APPEND _patch_commands COMMAND patch -p1 --forward -s -i ${p})
endforeach()
list(POP_FRONT _patch_commands)  # PATCH_COMMAND names the first command itself

find_program(PATCH_PROGRAM patch REQUIRED)
ExternalProject_Add(unicorn_build
  URL ${UNICORN_ARCHIVE}
  URL_HASH SHA256=3ba74444ccc4787854b8c844e7fe0ab752ba0a9d5205b9654c9e0973548a535c
  DOWNLOAD_EXTRACT_TIMESTAMP ON
  PREFIX ${UNICORN_PREFIX}
  SOURCE_DIR ${UNICORN_SOURCE}
  BINARY_DIR ${UNICORN_BINARY}
  PATCH_COMMAND ${_patch_commands}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DUNICORN_ARCH=x86
    -DUNICORN_BUILD_TESTS=OFF
    -DUNICORN_INSTALL=OFF
    -DBUILD_SHARED_LIBS=OFF
    -DUNICORN_LEGACY_STATIC_ARCHIVE=ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${UNICORN_BINARY} --target unicorn_archive
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${UNICORN_LIBRARY})
# A new patch file or archive rebuilds it from the start.
ExternalProject_Add_StepDependencies(unicorn_build download ${UNICORN_PATCHES})

file(MAKE_DIRECTORY ${UNICORN_SOURCE}/include)
find_package(Threads REQUIRED)
add_library(unicorn STATIC IMPORTED GLOBAL)
set_target_properties(unicorn PROPERTIES IMPORTED_LOCATION ${UNICORN_LIBRARY})
target_include_directories(unicorn INTERFACE ${UNICORN_SOURCE}/include)
target_link_libraries(unicorn INTERFACE Threads::Threads m)
add_dependencies(unicorn unicorn_build)
