# The declarations of facts/ and boards/matrix, for CMake: their one reader,
# scripts/lib/declarations.awk, writes them into facts.cmake in the build
# folder at configure, and a change to any of them configures again.
#   tevrasholdane_facts(VAR FILE FIELD)        FIELD of FILE's one paragraph
#   tevrasholdane_fact_column(VAR FILE FIELD)  FIELD of each paragraph, its
#                                               words joined by spaces
# FILE is a declaration's name without its folder (musl, matrix). A field of
# several words is a list.
include_guard(GLOBAL)

get_filename_component(_top "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
find_program(TEVRASHOLDANE_AWK awk REQUIRED)
execute_process(
  COMMAND "${TEVRASHOLDANE_AWK}" -v "top=${_top}" -v form=cmake -v who=cmake -f "${_top}/scripts/lib/declarations.awk"
  OUTPUT_VARIABLE _declarations ERROR_VARIABLE _fault RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${_fault}")
endif()
# Rewritten only when what it holds changes.
set(_written "")
if(EXISTS "${CMAKE_BINARY_DIR}/facts.cmake")
  file(READ "${CMAKE_BINARY_DIR}/facts.cmake" _written)
endif()
if(NOT _written STREQUAL _declarations)
  file(WRITE "${CMAKE_BINARY_DIR}/facts.cmake" "${_declarations}")
endif()
include("${CMAKE_BINARY_DIR}/facts.cmake")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${TEVRASHOLDANE_DECL_FILES} "${_top}/scripts/lib/declarations.awk")

function(tevrasholdane_facts var file field)
  if(NOT DEFINED TEVRASHOLDANE_DECL_${file}_1_${field})
    message(FATAL_ERROR "${file} declares no ${field}: declare it there, or restore the file from git")
  endif()
  set(${var} "${TEVRASHOLDANE_DECL_${file}_1_${field}}" PARENT_SCOPE)
endfunction()

function(tevrasholdane_fact_column var file field)
  set(values "")
  foreach(i RANGE 1 ${TEVRASHOLDANE_DECL_${file}_COUNT})
    # A list cannot hold an empty element where it is the first.
    if(NOT DEFINED TEVRASHOLDANE_DECL_${file}_${i}_${field})
      message(FATAL_ERROR "paragraph ${i} of ${file} has no ${field}: tevrasholdane_fact_column takes a field every paragraph has")
    endif()
    string(REPLACE ";" " " value "${TEVRASHOLDANE_DECL_${file}_${i}_${field}}")
    list(APPEND values "${value}")
  endforeach()
  set(${var} "${values}" PARENT_SCOPE)
endfunction()
