# The core's exp, expm1, log, pow, sin, cos, tan and atan from LLVM's C
# library (Debian: libllvmlibc-22-dev, the static archive libllvmlibc.a), so
# that results do not depend on the machine's libm or its CPU dispatch.
#
# The archive's members for those functions are extracted here, their C entry
# points renamed (exp -> tidemark_llvm_libc_exp ...) so that they never stand
# in for the process's libm, and archived into tidemark_core; the module hides
# every symbol of tidemark_core (--exclude-libs), so nothing of them is
# exported.  Without the archive, or where its members are not what this
# expects, the core uses the system libm (src/math/math.hpp).

option(TIDEMARK_LLVM_LIBC "Take the core's math functions from llvm-libc where installed" ON)
set(TIDEMARK_LLVM_LIBC_ARCHIVE "" CACHE FILEPATH
    "libllvmlibc.a to use (default: LLVM 22's, else the newest installed)")

set(_tidemark_llvm_libc_functions exp expm1 log pow sin cos tan atan)

function(_tidemark_llvm_libc_fallback why)
  message(STATUS "tidemark math: system libm (${why})")
endfunction()

function(_tidemark_find_llvm_libc out)
  if(TIDEMARK_LLVM_LIBC_ARCHIVE)
    set(${out} "${TIDEMARK_LLVM_LIBC_ARCHIVE}" PARENT_SCOPE)
    return()
  endif()
  file(GLOB _found /usr/lib/llvm-*/lib/libllvmlibc.a)
  list(SORT _found COMPARE NATURAL ORDER DESCENDING)
  set(_preferred /usr/lib/llvm-22/lib/libllvmlibc.a)
  if(EXISTS ${_preferred})
    set(${out} ${_preferred} PARENT_SCOPE)
  elseif(_found)
    list(GET _found 0 _first)
    set(${out} ${_first} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Adds the renamed members to `target` and defines TIDEMARK_LLVM_LIBC and
# TIDEMARK_LLVM_LIBC_VERSION for it and its users.
function(tidemark_use_llvm_libc target)
  if(NOT TIDEMARK_LLVM_LIBC)
    _tidemark_llvm_libc_fallback("TIDEMARK_LLVM_LIBC is OFF")
    return()
  endif()
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    _tidemark_llvm_libc_fallback("llvm-libc is used on x86-64 only")
    return()
  endif()
  _tidemark_find_llvm_libc(archive)
  if(NOT archive OR NOT EXISTS "${archive}")
    _tidemark_llvm_libc_fallback("no libllvmlibc.a: apt-get install libllvmlibc-22-dev")
    return()
  endif()
  foreach(tool CMAKE_AR CMAKE_NM CMAKE_OBJCOPY CMAKE_OBJDUMP)
    if(NOT ${tool})
      _tidemark_llvm_libc_fallback("${tool} not found")
      return()
    endif()
  endforeach()

  set(dir "${CMAKE_BINARY_DIR}/llvm-libc")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}/renamed")
  set(members "")
  foreach(f IN LISTS _tidemark_llvm_libc_functions)
    list(APPEND members "${f}.cpp.o")
  endforeach()
  execute_process(COMMAND "${CMAKE_AR}" x "${archive}" ${members}
                  WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    _tidemark_llvm_libc_fallback("${archive} lacks a member: ${err}")
    return()
  endif()

  # The release, from the namespace the library's symbols live in.
  execute_process(COMMAND "${CMAKE_NM}" "${dir}/exp.cpp.o" OUTPUT_VARIABLE symbols)
  if(NOT symbols MATCHES "__llvm_libc_([0-9]+)_([0-9]+)_([0-9]+)_")
    _tidemark_llvm_libc_fallback("no llvm-libc release found in ${archive}")
    return()
  endif()
  set(version "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")

  # Each member must stand alone (nothing but errno and the stack protector
  # from the C library) and stay within AVX2: the CPU check in
  # src/math/math.cpp tests for nothing beyond it.
  execute_process(COMMAND "${CMAKE_NM}" -u ${members} WORKING_DIRECTORY "${dir}"
                  OUTPUT_VARIABLE undefined)
  string(REGEX MATCHALL "U [^\n]+" undefined "${undefined}")
  list(REMOVE_DUPLICATES undefined)
  list(REMOVE_ITEM undefined "U __errno_location" "U __stack_chk_fail")
  if(undefined)
    _tidemark_llvm_libc_fallback("llvm-libc members need ${undefined}")
    return()
  endif()
  execute_process(COMMAND "${CMAKE_OBJDUMP}" -d ${members} WORKING_DIRECTORY "${dir}"
                  OUTPUT_VARIABLE code)
  if(code MATCHES "%zmm|%k[0-7]")
    _tidemark_llvm_libc_fallback("llvm-libc members use AVX-512")
    return()
  endif()

  set(objects "")
  foreach(f IN LISTS _tidemark_llvm_libc_functions)
    set(object "${dir}/renamed/${f}.o")
    execute_process(COMMAND "${CMAKE_OBJCOPY}" --redefine-sym ${f}=tidemark_llvm_libc_${f}
                            "${dir}/${f}.cpp.o" "${object}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      _tidemark_llvm_libc_fallback("objcopy failed on ${f}.cpp.o")
      return()
    endif()
    list(APPEND objects "${object}")
  endforeach()
  set_source_files_properties(${objects} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${objects})
  target_compile_definitions(${target} PUBLIC TIDEMARK_LLVM_LIBC=1
                             TIDEMARK_LLVM_LIBC_VERSION="${version}")
  message(STATUS "tidemark math: llvm-libc ${version} from ${archive}")
endfunction()
