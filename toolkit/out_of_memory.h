#pragma once
// Running out of memory ends the program, from one place: the allocation
// that fails reports it and ends the process there, whatever thread it is on.
// Code above therefore never sees std::bad_alloc and keeps no catch for it.
namespace corvalen {

// Once, first of all at start (the toolkit's initialisation does it).
void endProgramWhenMemoryRunsOut() noexcept;

}  // namespace corvalen
