# Writes a man page from a program's --help text, so the text lives in the program only.
#   cmake -DPROGRAM=path -DNAME=quorvin -DSECTION=1 -DSUMMARY="..." -DVERSION=12.5
#         -DOUTPUT=quorvin.1 -P manpage.cmake
# The help text's shape: "usage:" lines (continued by lines that start with blanks and
# "["), then prose, with options as "  --opt ARG   text" and their continuation lines
# indented further.
cmake_policy(VERSION 3.25)
foreach(var PROGRAM NAME SECTION SUMMARY VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "manpage.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "manpage.cmake: ${PROGRAM} --help failed (${rc})")
endif()

# CMake lists split on ";" and treat brackets specially: hide them while splitting.
string(REPLACE ";" "<semicolon>" help "${help}")
string(REPLACE "[" "<lbracket>" help "${help}")
string(REPLACE "]" "<rbracket>" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

# Text for roff: backslashes escaped, hyphens as minus signs (so options stay copyable),
# a leading dot or quote guarded; then the hidden characters back.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  string(REPLACE "<semicolon>" ";" text "${text}")
  string(REPLACE "<lbracket>" "[" text "${text}")
  string(REPLACE "<rbracket>" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(TOUPPER "${NAME}" title)
roff(summary "${SUMMARY}")
set(page ".TH \"${title}\" \"${SECTION}\" \"\" \"QuorvinVPN ${VERSION}\"\n")
string(APPEND page ".SH NAME\n${NAME} \\- ${summary}\n")

set(state start)  # start, synopsis, text, option
set(description "")
set(options "")
set(synopsis "")
foreach(line IN LISTS lines)
  if(state MATCHES "^(start|synopsis)$" AND line MATCHES "^[Uu]sage: *(.*)$")
    roff(text "${CMAKE_MATCH_1}")
    string(APPEND synopsis "${text}\n")
    set(state synopsis)
  elseif(state STREQUAL "synopsis" AND line MATCHES "^ +(<lbracket>.*)$")
    roff(text "${CMAKE_MATCH_1}")
    string(APPEND synopsis "${text}\n")
  elseif(line MATCHES "^ ? ? ? ?(-[^ ]*( [^ ]+)?)  +(.*)$")
    roff(tag "${CMAKE_MATCH_1}")
    roff(text "${CMAKE_MATCH_3}")
    string(APPEND options ".TP\n.B ${tag}\n${text}\n")
    set(state option)
  elseif(state STREQUAL "option" AND line MATCHES "^      +(.*)$")
    roff(text "${CMAKE_MATCH_1}")
    string(APPEND options "${text}\n")
  elseif(line MATCHES "^ *$")
    if(state STREQUAL "text")
      string(APPEND description ".PP\n")
    endif()
  else()
    string(STRIP "${line}" stripped)
    roff(text "${stripped}")
    string(APPEND description "${text}\n")
    set(state text)
  endif()
endforeach()

if(synopsis STREQUAL "")
  message(FATAL_ERROR "manpage.cmake: ${PROGRAM} --help has no usage line")
endif()
string(APPEND page ".SH SYNOPSIS\n.nf\n${synopsis}.fi\n")
if(NOT description STREQUAL "")
  string(APPEND page ".SH DESCRIPTION\n${description}")
endif()
if(NOT options STREQUAL "")
  string(APPEND page ".SH OPTIONS\n${options}")
endif()
file(WRITE "${OUTPUT}" "${page}")
