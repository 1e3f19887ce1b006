# The mail sync engine: backfill, incremental sync, resync and sweep, reparse, label sync, the poll
# timer and the progress record. Included from this folder's CMakeLists.txt.
add_library(veltrin_sync_engine STATIC
  backfill.cpp
  fetch_and_store.cpp
  history_digest.cpp
  history_sync.cpp
  mirror_upkeep.cpp
  poll_timer.cpp
  run_era.cpp
  sweep.cpp
  sync_engine.cpp
  sync_progress.cpp
  sync_rules.cpp)
target_link_libraries(veltrin_sync_engine
  PUBLIC veltrin_sync veltrin_google_api veltrin_google_decode veltrin_google_text veltrin_store veltrin_base
         nlohmann_json::nlohmann_json)
veltrin_coroutine_code(veltrin_sync_engine)

veltrin_test(sync_engine_test
  SOURCES
    history_digest_test.cpp
    poll_timer_test.cpp
    sync_engine_test.cpp
    sync_rules_test.cpp
  LIBS veltrin_sync_engine veltrin_http veltrin_fake_google)
veltrin_coroutine_code(sync_engine_test)

# The mirror contract: the store against the fake's mailbox after syncs under faults, changes made
# elsewhere, the per-minute quota and answers Gmail should never give.
veltrin_test(sync_mirror_test
  SOURCES
    mirror_check_test.cpp
    mirror_contract_test.cpp
  LIBS veltrin_sync_engine veltrin_http veltrin_fake_google)
veltrin_coroutine_code(sync_mirror_test)
