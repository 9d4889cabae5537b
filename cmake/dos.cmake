# Builds small-model DOS MZ executables with g++ -m16 and GNU ld from the same
# sources as the host build. dos_executable(NAME sources...) makes NAME in the build
# directory and prints its code and data sizes on every build.
# GNU ld collects unused sections (--gc-sections) only when it writes ELF, so the
# link makes NAME.elf and objcopy lays its loadable sections out as the MZ file.
set(DOS_CXX_FLAGS
  -m16 -march=i386 -Os -ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-pic
  -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-stack-protector
  -fno-strict-aliasing -ffunction-sections -fdata-sections -Wall -Wextra -Wno-missing-field-initializers)

function(dos_executable name)
  string(REPLACE "." "_" target "dos_${name}")
  add_executable(${target} ${ARGN})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE TORVEX_DOS=1)
  # Only the DOS flags: no host build-type flags (debug information, sanitizers).
  set_target_properties(${target} PROPERTIES
    COMPILE_OPTIONS "${DOS_CXX_FLAGS}"
    OUTPUT_NAME ${name}
    SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/target/dos/dos.ld)
  target_link_options(${target} PRIVATE
    -m16 -nostdlib -static -no-pie -Wl,-m,elf_i386 -Wl,--gc-sections -Wl,--build-id=none
    -Wl,-z,noexecstack
    -Wl,-T,${CMAKE_SOURCE_DIR}/target/dos/dos.ld -Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -DEXE=${CMAKE_BINARY_DIR}/${name} -P ${CMAKE_SOURCE_DIR}/cmake/mz_size.cmake
    BYPRODUCTS ${CMAKE_BINARY_DIR}/${name}
    VERBATIM)
  # The size report on every build, also when nothing had to be linked again.
  add_custom_target(${target}_size ALL
    COMMAND ${CMAKE_COMMAND} -DEXE=${CMAKE_BINARY_DIR}/${name} -P ${CMAKE_SOURCE_DIR}/cmake/mz_size.cmake
    DEPENDS ${target}
    VERBATIM)
endfunction()
