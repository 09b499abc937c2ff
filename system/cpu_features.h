// What the processor offers for moving blocks of memory: the vector unit the tuned copy
// routines use.
#pragma once

namespace keelson::platform {

// The widest vector unit worth using for block moves. On x86-64 that is AVX2 where the
// processor has it, else SSE2 (part of every x86-64 processor); elsewhere none.
enum class VectorUnit { None, Sse2, Avx2 };

// Asks the processor now (a few instructions; nothing is remembered).
VectorUnit queryVectorUnit();

// The answer of queryVectorUnit, asked once per process and remembered.
VectorUnit vectorUnit();

}  // namespace keelson::platform
