// The entry point every fuzz target defines and libFuzzer (or replay_main) calls.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
