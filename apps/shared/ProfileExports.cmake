# The two profile functions every program of ours exports by name (and only those two, not every
# symbol as ENABLE_EXPORTS would): quorvex_export_profile_functions(quorvex-agent).
function(quorvex_export_profile_functions target)
    target_sources(${target} PRIVATE
        "${PROJECT_SOURCE_DIR}/apps/shared/ProfileExports.cpp"
        "${PROJECT_SOURCE_DIR}/apps/shared/ProfileExports.h")
    target_link_libraries(${target} PRIVATE quorvex_platform)
    target_link_options(${target} PRIVATE
        "LINKER:--export-dynamic-symbol=ZulGetProfilesDirectory"
        "LINKER:--export-dynamic-symbol=ZulGetProfileImagePath")
endfunction()
