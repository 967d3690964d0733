# velkor_batch.wasm: the simulation, the picture and the batch engine's C
# API for WebAssembly, single-threaded (wasi-libc has no threads), as a WASI
# reactor: it exports _initialize, which a host calls once before anything
# else, the batch functions by their C names, its memory, malloc and free,
# and imports at most a few wasi_snapshot_preview1 functions (the
# environment, for the decimal separator's locale). js/velkor_batch.mjs is a
# host for it. The picture's glyphs are baked at build time.
set(VELKOR_HEADLESS ON)
# No exceptions and no run-time types anywhere in it: wasi-libc's C++ library
# is built without them.
add_compile_options(-fno-exceptions -fno-rtti)
# No module here to take a caller's x87 settings: the defaults throughout,
# folded in at build time.
add_compile_definitions(VELKOR_DEFAULT_X87_SETTINGS_ONLY)

# The layers the native engine links, from their own folders.
add_subdirectory(simulation)
add_subdirectory(display)
add_subdirectory(pilot)

# The exported functions are those the header declares.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/velkor_batch.h declarations
     REGEX "^VELKOR_BATCH_API .*velkor_batch_[a-z_]+\\(")
set(export_flags -Wl,--export=malloc -Wl,--export=free)
foreach(declaration ${declarations})
  string(REGEX MATCH "velkor_batch_[a-z_]+" name "${declaration}")
  list(APPEND export_flags -Wl,--export=${name})
endforeach()

add_executable(velkor_batch_wasm
  batch/velkor_batch.cpp
  batch/game_state.cpp
  batch/state_digest.cpp
)
set_target_properties(velkor_batch_wasm PROPERTIES OUTPUT_NAME velkor_batch
                                                   SUFFIX .wasm)
target_include_directories(velkor_batch_wasm PRIVATE ${PROJECT_SOURCE_DIR}
                                                     ${PROJECT_SOURCE_DIR}/include)
# The engine's API as the native library's own sources see it
# (velkor_batch_EXPORTS), without threads.
target_compile_definitions(velkor_batch_wasm PRIVATE velkor_batch_EXPORTS
                                                     VELKOR_SINGLE_THREADED)
target_link_libraries(velkor_batch_wasm PRIVATE velkor_simulation
  velkor_display velkor_pilot -mexec-model=reactor ${export_flags})

# Its tests run in Node: tests/wasm/ through js/velkor_batch.mjs.
find_program(VELKOR_NODE NAMES node nodejs)
if(VELKOR_BUILD_TESTS AND VELKOR_NODE)
  enable_testing()
  add_test(NAME wasm.batch
           COMMAND ${VELKOR_NODE} --test
                   ${PROJECT_SOURCE_DIR}/tests/wasm/velkor_batch_test.mjs)
  set_tests_properties(wasm.batch PROPERTIES LABELS batch
    ENVIRONMENT "VELKOR_WASM=$<TARGET_FILE:velkor_batch_wasm>")
endif()
