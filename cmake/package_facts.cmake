# The Debian package's facts and the project's must agree: the version and
# the one-line description are the project's (project() above), and
# debian/changelog, debian/control and the AppStream metainfo repeat them
# because Debian's and AppStream's tools read them there. A mismatch stops
# the configure step, naming both values.

set(fw_changelog_file ${CMAKE_SOURCE_DIR}/debian/changelog)
set(fw_control_file ${CMAKE_SOURCE_DIR}/debian/control)
set(fw_metainfo_file ${CMAKE_SOURCE_DIR}/packaging/${FW_DESKTOP_ID}.metainfo.xml)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${fw_changelog_file} ${fw_control_file} ${fw_metainfo_file})

function(fw_expect_fact what got want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${what} is \"${got}\", but the project says \"${want}\" "
      "(CMakeLists.txt, project()): make them agree")
  endif()
endfunction()

# debian/changelog: the newest entry's version, and its date (the
# release's date, which the metainfo repeats).
file(STRINGS ${fw_changelog_file} fw_first LIMIT_COUNT 1)
if(NOT fw_first MATCHES "^${PROJECT_NAME} \\(([^)]+)\\) ")
  message(FATAL_ERROR "debian/changelog does not start with an entry for ${PROJECT_NAME}")
endif()
fw_expect_fact("The version in debian/changelog" "${CMAKE_MATCH_1}" "${PROJECT_VERSION}")
file(STRINGS ${fw_changelog_file} fw_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT fw_trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "debian/changelog: no date in the newest entry's trailer line")
endif()
set(fw_day ${CMAKE_MATCH_1})
set(fw_year ${CMAKE_MATCH_3})
set(fw_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND fw_months ${CMAKE_MATCH_2} fw_month)
math(EXPR fw_month "${fw_month} + 1")
if(fw_month LESS 10)
  set(fw_month 0${fw_month})
endif()
if(fw_day LESS 10)
  set(fw_day 0${fw_day})
endif()
set(fw_release_date ${fw_year}-${fw_month}-${fw_day})

# debian/control: the binary package's summary line.
file(STRINGS ${fw_control_file} fw_description REGEX "^Description: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Description: " "" fw_description "${fw_description}")
fw_expect_fact("The summary in debian/control" "${fw_description}" "${PROJECT_DESCRIPTION}")

# The metainfo: its summary, and its newest release (listed first).
file(READ ${fw_metainfo_file} fw_metainfo)
string(REGEX MATCH "<summary>([^<]*)</summary>" fw_unused "${fw_metainfo}")
fw_expect_fact("The summary in the metainfo" "${CMAKE_MATCH_1}" "${PROJECT_DESCRIPTION}")
string(REGEX MATCH "<release version=\"([^\"]*)\" date=\"([^\"]*)\"" fw_unused "${fw_metainfo}")
set(fw_release_version ${CMAKE_MATCH_1})
set(fw_metainfo_date ${CMAKE_MATCH_2})
fw_expect_fact("The newest release in the metainfo" "${fw_release_version}" "${PROJECT_VERSION}")
if(NOT fw_metainfo_date STREQUAL fw_release_date)
  message(FATAL_ERROR "The metainfo's release ${fw_release_version} is dated ${fw_metainfo_date}, "
    "debian/changelog's ${fw_release_date}: make them agree")
endif()
