// How the service keeps its resident memory small. The daemon stays up all day, samples a
// dozen counters a second and writes a few rows every few seconds: the defaults of the C
// library's allocator and of SQLite are made for programs that do much more than that.
#pragma once

#include <string>

// Applies the settings below. Must run first thing in main: before any thread starts (the
// allocator's arenas) and before SQLite is used (its configuration is fixed by its first
// use). Returns false, with the reason in `Error`, for any setting that could not be applied;
// the others are applied all the same, and the service runs either way.
bool VLMLimitResidentMemory(std::string& Error);

// Gives the allocator's free memory back to the kernel: for after the start, whose parsing,
// schema checks and backlog leave free heap behind that the steady state never uses again.
void VLMReleaseFreeMemory();
