# Runs each command of the tool once on a small tree: build, scan, find,
# exists, packages, hash, info, verify and dump. Expects TOOL, WORK and
# optionally EMULATOR (wine for the cross build).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tree/sub dir")
file(WRITE "${WORK}/tree/a.txt" "alpha\n")
file(WRITE "${WORK}/tree/sub dir/b c.txt" "bravo\n")
file(WRITE "${WORK}/new.txt" "new\n")

function(run expected_code)
  execute_process(COMMAND ${EMULATOR} "${TOOL}" ${ARGN}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code STREQUAL "${expected_code}")
    message(FATAL_ERROR "quillon ${ARGN}: exit ${code}, expected ${expected_code}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(0 --version)
run(0 build -o "${WORK}/db.kfix" --package smoke --tag 4 "${WORK}/tree")
run(0 scan "${WORK}/db.kfix" "${WORK}/tree" --csv -j 2)
string(FIND "${out}" "content,4,smoke" at)
if(at LESS 0)
  message(FATAL_ERROR "scan did not report the known files:\n${out}")
endif()
run(0 find "${WORK}/db.kfix" "${WORK}/tree/a.txt")
run(1 find "${WORK}/db.kfix" "${WORK}/new.txt")
run(0 exists "${WORK}/db.kfix" "${WORK}/tree/sub dir/b c.txt")
run(0 packages "${WORK}/db.kfix")
run(0 hash "${WORK}/tree/a.txt")
run(0 info "${WORK}/db.kfix")
run(0 verify "${WORK}/db.kfix")
run(0 dump "${WORK}/db.kfix")
run(2 verify "${WORK}/missing.kfix")
