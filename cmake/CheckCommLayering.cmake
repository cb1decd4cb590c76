# cmake -DDIR=<Glob/Comm> -P CheckCommLayering.cmake
# Zel_Comm reaches the operating system only through Glob/Platform/sys: no file
# outside its tests, tools and benchmarks includes a socket, name-resolution,
# terminal, spawn, poll or wait header, and no public header includes an OS header.
if(NOT DIR)
  message(FATAL_ERROR "usage: cmake -DDIR=<deliverable folder> -P CheckCommLayering.cmake")
endif()

set(os_headers "sys/socket\\.h|netdb\\.h|termios\\.h|spawn\\.h|arpa/inet\\.h|netinet/in\\.h|poll\\.h|sys/wait\\.h")
set(public_headers "${os_headers}|sys/[^>]+|unistd\\.h|fcntl\\.h|pthread\\.h|signal\\.h|netinet/[^>]+|arpa/[^>]+")
set(include_line "^[ \t]*#[ \t]*include[ \t]*<")

file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*.h ${DIR}/*.hpp ${DIR}/*.cpp ${DIR}/*.c)
set(offenders "")
foreach(f ${files})
  if(f MATCHES "(^|/)(tests|tools|bench)/")
    continue()
  endif()
  set(forbidden "${os_headers}")
  if(f MATCHES "(^|/)include/")
    set(forbidden "${public_headers}")
  endif()
  file(STRINGS ${DIR}/${f} lines REGEX "${include_line}(${forbidden})>")
  foreach(l ${lines})
    string(STRIP "${l}" l)
    list(APPEND offenders "${f}: ${l}")
  endforeach()
endforeach()

if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "OS headers outside Glob/Platform/sys:\n  ${text}")
endif()
message(STATUS "no OS header in ${DIR}")
