# The credential store for real, each on a private bus of its own.
foreach(kind IN ITEMS "unlocked;Keyring.*" "locked;KeyringLocked.*" "no-service;NoSecretService.*")
  list(GET kind 0 mode)
  list(GET kind 1 filter)
  if(mode STREQUAL "unlocked")
    set(switch)
  else()
    set(switch --${mode})
  endif()
  add_test(NAME records_keyring_${mode}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-keyring ${switch}
                   $<TARGET_FILE:records_tests> --gtest_filter=${filter})
endforeach()
set_tests_properties(records_keyring_unlocked records_keyring_locked records_keyring_no-service
                     PROPERTIES FAIL_REGULAR_EXPRESSION "SKIPPED|Running 0 tests")
