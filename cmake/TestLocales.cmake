# Decimal-comma locales for the tests that run the product as a German or French desktop
# would (the C library's conversions then write and read "1,5"). A machine may have none
# installed, so they are built into the build folder from the system's locale sources
# (Debian's package "locales", which scripts/install-deps installs); the tests point LOCPATH
# at them when the system has no such locale of its own.
set(TUNEDECK_TEST_LOCPATH ${PROJECT_BINARY_DIR}/locales)
find_program(TUNEDECK_LOCALEDEF localedef)
if(TUNEDECK_LOCALEDEF)
  add_custom_command(OUTPUT ${TUNEDECK_TEST_LOCPATH}/stamp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TUNEDECK_TEST_LOCPATH}
    COMMAND sh -c "for l in de_DE fr_FR; do '${TUNEDECK_LOCALEDEF}' -i $l -f UTF-8 '${TUNEDECK_TEST_LOCPATH}'/$l.UTF-8 >/dev/null 2>&1; done; touch '${TUNEDECK_TEST_LOCPATH}/stamp'"
    COMMENT "Building the decimal-comma locales de_DE.UTF-8 and fr_FR.UTF-8 for the tests"
    VERBATIM)
  add_custom_target(tunedeck_test_locales DEPENDS ${TUNEDECK_TEST_LOCPATH}/stamp)
endif()

# A test program that switches to a decimal-comma locale (cmake/decimal_comma.h).
function(tunedeck_use_test_locales target)
  if(TARGET tunedeck_test_locales)
    add_dependencies(${target} tunedeck_test_locales)
  endif()
  target_compile_definitions(${target} PRIVATE TUNEDECK_TEST_LOCPATH="${TUNEDECK_TEST_LOCPATH}")
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
endfunction()
