# Common settings for the project's own targets: warnings (as errors with KVC_WERROR), sanitizers,
# test registration.

if(KVC_SANITIZE)
    add_compile_options(-fsanitize=${KVC_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${KVC_SANITIZE})
    # The sanitizers' instrumentation makes GCC's flow analysis report uninitialised values that
    # are not (inside libstdc++'s std::function as std::regex uses it, for one); the ordinary
    # build still reports the real ones.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-maybe-uninitialized)
    endif()
endif()

function(kvc_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(KVC_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
endfunction()

# kvc_add_test(NAME <name> TARGET <target> [LABELS <labels>] [TIMEOUT <s>] [ARGS <args>])
# Every test runs with a HOME and XDG folders of its own (scripts/with-test-home); tests that
# need a display or sound get DISPLAY and PULSE_SERVER from scripts/test-env around ctest.
# Tests labelled wayland need the Wayland desktop of scripts/test-env --wayland: scripts/test runs
# them there in a pass of their own, as the desktop's unprivileged user; elsewhere they exit with
# 77, which counts as skipped.
function(kvc_add_test)
    cmake_parse_arguments(T "SCREEN;SERIAL;BUS" "NAME;TARGET;TIMEOUT" "LABELS;ARGS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_test(NAME ${T_NAME}
        COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-test-home $<TARGET_FILE:${T_TARGET}> ${T_ARGS})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
    # SCREEN: the test records the shared X screen or puts windows where a recording looks, so
    # no two such tests run at once.
    set(locks)
    if(T_SCREEN)
        list(APPEND locks x11_screen)
    endif()
    # BUS: the test's stand-in services own well-known names on the shared session bus (the
    # desktop portal, the notification server, the tray host), which only one test can hold.
    if(T_BUS)
        list(APPEND locks session_bus_names)
    endif()
    if(locks)
        set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
    # SERIAL: the test clicks at places of the screen, where no other test's window may be.
    if(T_SERIAL)
        set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
    endif()
    if("wayland" IN_LIST T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
endfunction()
