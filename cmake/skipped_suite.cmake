# A suite whose tools are missing still shows in CTest: as "Skipped" with
# its reason in the output, or as a failure when PYRA_REQUIRE_ALL_SUITES is
# set in the environment (CI), so that no suite is left out unseen.
function(pyra_skipped_suite name reason)
  message(STATUS "${name} skipped: ${reason}")
  add_test(NAME ${name}_skipped
           COMMAND sh -c "echo \"${name} skipped: ${reason}\"; \
[ -z \"\$PYRA_REQUIRE_ALL_SUITES\" ] || exit 1; exit 77")
  set_tests_properties(${name}_skipped PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
