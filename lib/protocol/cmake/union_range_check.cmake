# Copies the headers flatc generated from INPUT_DIR to OUTPUT_DIR and makes
# every union verifier reject a type above the union's highest member.
#
#   cmake -DINPUT_DIR=<dir> -DOUTPUT_DIR=<dir> -DHEADERS=<a.h;b.h> -P union_range_check.cmake
#
# flatc 2.0.8 lets any unknown union type through ("default: return true;"),
# so a message naming a member that does not exist would verify. Types up to
# the highest member still pass unread, as flatc intends for gaps.

cmake_minimum_required(VERSION 3.25)

set(signature_pattern
  "inline bool Verify([A-Za-z0-9_]+)\\(flatbuffers::Verifier &verifier, const void \\*obj, ([A-Za-z0-9_]+) type\\) {")
set(accept_unknown "    default: return true;")

foreach(header ${HEADERS})
  file(READ "${INPUT_DIR}/${header}" rest)
  set(patched "")
  while(TRUE)
    string(REGEX MATCH "${signature_pattern}" signature "${rest}")
    if(NOT signature)
      break()
    endif()
    set(union_name "${CMAKE_MATCH_2}")
    string(FIND "${rest}" "${signature}" start)
    string(LENGTH "${signature}" length)
    math(EXPR body_start "${start} + ${length}")
    string(SUBSTRING "${rest}" 0 ${body_start} head)
    string(SUBSTRING "${rest}" ${body_start} -1 rest)
    string(FIND "${rest}" "${accept_unknown}" default_at)
    if(default_at EQUAL -1)
      message(FATAL_ERROR "${header}: no default case in the verifier of ${union_name}")
    endif()
    string(SUBSTRING "${rest}" 0 ${default_at} body)
    string(LENGTH "${accept_unknown}" length)
    math(EXPR tail_start "${default_at} + ${length}")
    string(SUBSTRING "${rest}" ${tail_start} -1 rest)
    string(APPEND patched "${head}${body}    default: return type <= ${union_name}_MAX;  // above the highest member: invalid")
  endwhile()
  string(APPEND patched "${rest}")
  string(FIND "${patched}" "${accept_unknown}" left_over)
  if(NOT left_over EQUAL -1)
    message(FATAL_ERROR "${header}: a union verifier still accepts unknown types")
  endif()
  file(WRITE "${OUTPUT_DIR}/${header}" "${patched}")
endforeach()
