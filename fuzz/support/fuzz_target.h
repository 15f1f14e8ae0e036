// The entry of the fuzz targets that run over the host fakes, written once (fuzz_main.cpp, linked
// into each of them): every input starts from a fresh process, the library's records as at
// start-up (tests/support/process_state.h) and the in-memory drive, the fake volume list and the
// fake HID host side empty, and then reaches the target's run_input.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

namespace cartdump::fuzz {

// The target's run of one input. Returns what libFuzzer expects of an input: 0.
int run_input(FuzzedDataProvider& in);

}  // namespace cartdump::fuzz
