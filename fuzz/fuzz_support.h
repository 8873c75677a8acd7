// What both fuzz targets share: the toolkit started once without a GUI, and failures that stop
// the fuzzer with a message instead of going unnoticed.
#pragma once

#include <string>

// Starts wx base (no GUI) once, with logging off so the fuzzer does not spend its time on stderr,
// and turns every wx assertion into a crash the fuzzer records.
void StartToolkitForFuzzing();

// Says which expectation broke, with `detail`, and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void FuzzFailure(const char* file, int line, const char* condition,
                              const std::string& detail);

#define FUZZ_CHECK(condition, detail) \
    ((condition) ? (void)0 : FuzzFailure(__FILE__, __LINE__, #condition, (detail)))
