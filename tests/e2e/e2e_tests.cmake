# Registers every tests/e2e/<name>_e2e.sh as the CTest test e2e.<name>.
# CTest runs this file each time it reads the build's tests (it is a
# TEST_INCLUDE_FILES script of tests/e2e/CMakeLists.txt), so the glob sees
# scripts added since the last configure run.
#
# Each test runs through harness.sh, which gives it the fixture's display,
# its own artifacts folder and its time limit, and fails it when it leaves
# the display in another mode than the desktop's.
#
# Labels: e2e for all, wayland for the compositor tests, package for the
# tests that build or install the program (the Debian package, its
# reproducibility and clean-system runs, cmake --install).
# Time limit: 120 s (E2E_TIMEOUT, when set when CTest runs, changes it),
# more for the tests listed below. Every test holds the lock fw_x_display:
# the tests switch the one server's display modes, read its screen and
# send it keys, so they run one at a time.

set(e2e_default_limit 120)
if(DEFINED ENV{E2E_TIMEOUT} AND "$ENV{E2E_TIMEOUT}" MATCHES "^[0-9]+$")
  set(e2e_default_limit $ENV{E2E_TIMEOUT})
endif()

# Longer limits, in seconds, for tests that make many runs or build things.
set(e2e_limit_package 400)
set(e2e_limit_install_prefix 240)
set(e2e_limit_display_mode 240)
set(e2e_limit_display_restore 240)
set(e2e_limit_wayland_sway 300)
set(e2e_limit_wayland_mutter 300)

file(GLOB e2e_scripts "${FW_E2E_DIR}/*_e2e.sh")
list(SORT e2e_scripts)
foreach(script IN LISTS e2e_scripts)
  get_filename_component(file "${script}" NAME)
  string(REGEX REPLACE "_e2e\\.sh$" "" name "${file}")
  set(limit ${e2e_default_limit})
  if(DEFINED e2e_limit_${name} AND e2e_limit_${name} GREATER limit)
    set(limit ${e2e_limit_${name}})
  endif()
  # A slow test (the package builds) can name its own limit in a line
  # "# e2e-time-limit: SECONDS".
  file(STRINGS "${script}" own_limit REGEX "^# e2e-time-limit: [0-9]+$" LIMIT_COUNT 1)
  if(own_limit)
    string(REGEX REPLACE "^# e2e-time-limit: " "" own_limit "${own_limit}")
    if(own_limit GREATER limit)
      set(limit ${own_limit})
    endif()
  endif()
  set(labels e2e)
  if(name MATCHES "^wayland_")
    list(APPEND labels wayland)
  endif()
  if(name MATCHES "^package" OR name STREQUAL "install_prefix")
    list(APPEND labels package)
  endif()
  # The harness ends the script at the limit and still checks the display
  # afterwards; CTest's own limit is only the backstop.
  math(EXPR backstop "${limit} + 60")
  add_test(e2e.${name} "${FW_BASH}" "${FW_E2E_DIR}/harness.sh" run "${name}" "${limit}")
  set_tests_properties(e2e.${name} PROPERTIES
    LABELS "${labels}"
    TIMEOUT ${backstop}
    FIXTURES_REQUIRED fw_x_server
    RESOURCE_LOCK fw_x_display
    ENVIRONMENT "FW_ROOT=${FW_ROOT};FW_BUILD=${FW_BUILD}")
endforeach()
