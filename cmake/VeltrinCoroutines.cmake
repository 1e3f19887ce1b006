# veltrin_coroutine_code(TARGET): marks a target that holds Asio coroutine code. g++ 12 reports the
# coroutine frame's allocator as a mismatched new/delete at -O1, a false positive (the frame is
# allocated and freed by the same promise type), so that one warning is switched off there.
function(veltrin_coroutine_code target)
  target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
endfunction()
