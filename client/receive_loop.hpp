#pragma once
// The receive loop (socket data → lines → scan → dispatcher) exists twice:
// built for the x86-64 baseline (SSE2), and built for AVX2, where the same
// vector code takes the three-operand forms and needs no register copies,
// and the line-end search and the window masks read 32 bytes a load.
// Each arrival runs the copy chosen once for the process: AVX2 where the
// processor has it. Both copies come from the same source and must give the
// same events for the same bytes; tests pick each in turn.

namespace tavlo::client {

enum class ReceiveLoop { kBaseline, kAvx2 };

// Whether this processor can run the AVX2 copy.
bool ProcessorHasAvx2();

// The copy in use, and, for tests, the one to use from now on (kAvx2 only
// where ProcessorHasAvx2()); returns the one used before. Set it only while
// no component runs on another thread.
ReceiveLoop ActiveReceiveLoop();
ReceiveLoop UseReceiveLoop(ReceiveLoop loop);

}  // namespace tavlo::client
