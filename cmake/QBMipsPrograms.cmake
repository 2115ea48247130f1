# MIPS R3000A test programs, built with Debian's cross compiler when it is
# present. Without it QB_HAVE_MIPS_PROGRAMS is OFF, no program is built and the
# tests that need one skip themselves.
find_program(QB_MIPS_CC mipsel-linux-gnu-gcc)
find_program(QB_MIPS_OBJCOPY mipsel-linux-gnu-objcopy)
if(QB_MIPS_CC AND QB_MIPS_OBJCOPY)
  set(QB_HAVE_MIPS_PROGRAMS ON)
else()
  set(QB_HAVE_MIPS_PROGRAMS OFF)
  message(STATUS "mipsel-linux-gnu-gcc not found: MIPS test programs are not built and their tests skip")
endif()

set(QB_MIPS_PROGRAMS_DIR "${CMAKE_BINARY_DIR}/tests/programs")
set(QB_MIPS_RUNTIME_DIR "${CMAKE_SOURCE_DIR}/tests/programs/runtime")
set(QB_MIPS_CFLAGS
  -march=r3000 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 -nostdlib
  -O2 -g -ffreestanding -fno-tree-loop-distribute-patterns -std=gnu11 -Wall -Wextra)

# qb_add_mips_program(name SOURCES src... [BOOTROM] [REGION NTSC-U|NTSC-J|PAL])
#
# Compiles C (.c) and assembly (.S) sources with the shared runtime (crt0.S,
# runtime.c, qb_mips.h) and links them with our linker script into
# ${QB_MIPS_PROGRAMS_DIR}/<name>/<name>.elf, the raw <name>.bin, and either a
# PS-EXE <name>.exe loaded at 0x80010000 or, with BOOTROM, a 512 KiB boot-ROM
# image <name>.rom starting at the reset vector 0xBFC00000. REGION picks the
# PS-EXE's region text (default NTSC-U).
function(qb_add_mips_program name)
  cmake_parse_arguments(ARG "BOOTROM" "REGION" "SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "qb_add_mips_program(${name}): no SOURCES")
  endif()
  if(NOT QB_HAVE_MIPS_PROGRAMS)
    return()
  endif()

  set(out "${QB_MIPS_PROGRAMS_DIR}/${name}")
  set(objs)
  foreach(src ${QB_MIPS_RUNTIME_DIR}/crt0.S ${QB_MIPS_RUNTIME_DIR}/runtime.c ${ARG_SOURCES})
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}/tests/programs" "${abs}")
    set(obj "${out}/obj/${rel}.o")
    add_custom_command(OUTPUT "${obj}"
      COMMAND ${CMAKE_C_COMPILER_LAUNCHER} ${QB_MIPS_CC} ${QB_MIPS_CFLAGS}
        -I${QB_MIPS_RUNTIME_DIR} -I${CMAKE_CURRENT_SOURCE_DIR}
        -MD -MF "${obj}.d" -c "${abs}" -o "${obj}"
      DEPENDS "${abs}"
      DEPFILE "${obj}.d"
      COMMENT "Compiling MIPS ${rel}"
      VERBATIM)
    list(APPEND objs "${obj}")
  endforeach()

  if(ARG_BOOTROM)
    set(script "${QB_MIPS_RUNTIME_DIR}/rom.ld")
    set(image "${out}/${name}.rom")
    set(mkpsexe_args rom)
  else()
    set(script "${QB_MIPS_RUNTIME_DIR}/exe.ld")
    set(image "${out}/${name}.exe")
    set(mkpsexe_args exe)
  endif()
  set(mkpsexe_opts)
  if(ARG_REGION)
    if(ARG_BOOTROM)
      message(FATAL_ERROR "qb_add_mips_program(${name}): REGION applies to PS-EXE programs only")
    endif()
    set(mkpsexe_opts --region ${ARG_REGION})
  endif()

  set(elf "${out}/${name}.elf")
  add_custom_command(OUTPUT "${elf}"
    COMMAND ${QB_MIPS_CC} ${QB_MIPS_CFLAGS} -static -no-pie -Wl,--build-id=none
      -L${QB_MIPS_RUNTIME_DIR} -T "${script}" -Wl,-Map,${out}/${name}.map ${objs} -o "${elf}"
    DEPENDS ${objs} "${script}" "${QB_MIPS_RUNTIME_DIR}/sections.ld"
    COMMENT "Linking MIPS program ${name}"
    VERBATIM)
  add_custom_command(OUTPUT "${out}/${name}.bin" "${image}"
    COMMAND ${QB_MIPS_OBJCOPY} -O binary "${elf}" "${out}/${name}.bin"
    COMMAND mkpsexe ${mkpsexe_args} "${elf}" "${image}" ${mkpsexe_opts}
    DEPENDS "${elf}" mkpsexe
    COMMENT "Packing MIPS program ${name}"
    VERBATIM)
  add_custom_target(mips_${name} ALL DEPENDS "${out}/${name}.bin" "${image}")
endfunction()

# qb_add_mips_disc(program name)
#
# Puts the program's PS-EXE on a disc the boot ROM boots, made by mkdisc in
# ${QB_MIPS_PROGRAMS_DIR}/<program>/disc/: <name>.iso, and <name>.cue with its
# raw-sector <name>.bin. Needs xorriso; without it the disc is not made.
function(qb_add_mips_disc program name)
  find_program(QB_XORRISO xorriso)
  if(NOT QB_HAVE_MIPS_PROGRAMS)
    return()
  elseif(NOT QB_XORRISO)
    message(STATUS "xorriso not found: the ${program} disc is not made")
    return()
  endif()
  set(out ${QB_MIPS_PROGRAMS_DIR}/${program})
  set(disc ${out}/disc)
  add_custom_command(OUTPUT ${disc}/${name}.iso ${disc}/${name}.bin ${disc}/${name}.cue
    COMMAND ${CMAKE_COMMAND} -E make_directory ${disc}
    COMMAND mkdisc ${out}/${program}.exe ${disc} ${name}
    DEPENDS ${out}/${program}.exe mkdisc
    COMMENT "Making the ${program} disc"
    VERBATIM)
  add_custom_target(mips_${program}_disc ALL DEPENDS ${disc}/${name}.iso ${disc}/${name}.bin ${disc}/${name}.cue)
  add_dependencies(mips_${program}_disc mips_${program})
endfunction()
