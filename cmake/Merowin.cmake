# Helpers shared by every subsystem folder.
#
# merowin_subsystem(<name> [QT] [LIBS <targets...>])
#   A static library from every .cpp/.h below the current folder, leaving out
#   tests/ and dll/ (a deliverable's own entry points). With QT, moc runs.
#   A folder without sources yet gives an INTERFACE library.
#
# merowin_tests(<name> [LIBS <targets...>] [OFFICE <tests...>])
#   One GoogleTest executable test_<name> from tests/*.cpp of the folder,
#   registered with CTest. Test data lives in tests/data and is found
#   through the MEROWIN_TEST_DATA definition. OFFICE names the tests
#   ("Suite.Name") that start LibreOffice: label "libreoffice", a longer
#   time-out.

function(merowin_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${dir}/*.cpp ${dir}/*.c ${dir}/*.h)
  list(FILTER srcs EXCLUDE REGEX "/(tests|dll)/")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

function(merowin_subsystem name)
  cmake_parse_arguments(ARG "QT" "" "LIBS" ${ARGN})
  merowin_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  list(FILTER srcs INCLUDE REGEX "\\.(cpp|c)$")
  if(srcs)
    merowin_sources(all ${CMAKE_CURRENT_SOURCE_DIR})
    add_library(${name} STATIC ${all})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    if(ARG_QT)
      set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

function(merowin_tests name)
  if(NOT MEROWIN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;OFFICE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  # The test files of one executable are compiled in batches (one parse of
  # Qt's and GoogleTest's headers per batch), which halves the build. A file
  # that includes libEMF's Windows types stays alone: they clash with ours.
  foreach(src IN LISTS srcs)
    if(src MATCHES "\\.cpp$")
      file(STRINGS ${src} emf REGEX "#include <libEMF/")
      if(emf)
        set_source_files_properties(${src}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
  set_target_properties(test_${name} PROPERTIES
    AUTOMOC ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    UNITY_BUILD ${MEROWIN_UNITY_TESTS}
    UNITY_BUILD_BATCH_SIZE 8)
  # Batched files are included by a generated file, so GCC takes their
  # fixtures in anonymous namespaces for types of a header and warns.
  if(MEROWIN_UNITY_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(test_${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} merowin_testmain
                        GTest::gtest GTest::gmock)
  target_compile_definitions(test_${name} PRIVATE
    MEROWIN_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    MEROWIN_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # Tests that start LibreOffice (OFFICE: their gtest names or patterns)
  # carry the label "libreoffice" and a time-out that holds on a small,
  # loaded machine, where one LibreOffice start can take a minute.
  if(ARG_OFFICE)
    list(JOIN ARG_OFFICE ":" office)
    gtest_discover_tests(test_${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "-${office}"
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
    gtest_discover_tests(test_${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${office}"
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 900 LABELS libreoffice)
  else()
    gtest_discover_tests(test_${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
  endif()
endfunction()

# merowin_fuzz(<name> <sources...> [DEFINES <definitions...>] LIBS <targets...>)
#   A libFuzzer target fuzz_<name> in build/fuzz/fuzz (tools/fuzz builds and
#   runs it); only with MEROWIN_FUZZ.
function(merowin_fuzz name)
  if(NOT MEROWIN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEFINES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_definitions(fuzz_${name} PRIVATE ${ARG_DEFINES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
