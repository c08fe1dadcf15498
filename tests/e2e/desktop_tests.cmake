# The desktop integration's whole-program tests: the real program on a private X server and
# D-Bus session, with a notification-area host of their own (desktop_harness.py). They run on
# Debian's own Python, whose GObject bindings (python3-gi) the tray host uses.
add_executable(desktop_grab_holder ${CMAKE_CURRENT_LIST_DIR}/desktop_grab_holder.cpp)
target_link_libraries(desktop_grab_holder PRIVATE tellowisp::test_hooks_enabled tellowisp::shell_gtk)

if(TARGET tellowisp-testing)
  foreach(suite shortcut launch tray)
    add_test(NAME e2e_desktop_${suite}
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/desktop_${suite}_test.py)
    set_tests_properties(e2e_desktop_${suite} PROPERTIES
      ENVIRONMENT "TELLOWISP_BIN=$<TARGET_FILE:tellowisp-testing>;TELLOWISP_GRAB_HOLDER=$<TARGET_FILE:desktop_grab_holder>;PYTHONWARNINGS=ignore"
      TIMEOUT 600 LABELS e2e)
  endforeach()
endif()
