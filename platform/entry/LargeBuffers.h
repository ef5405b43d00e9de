#pragma once

// Large pixel buffers (a 3840 x 2160 picture is 25 to 33 MB) are made and freed
// on every threshold tick, snapshot and preview frame. Left to its defaults the
// C library maps each one afresh and unmaps it when freed, so every use faults
// in every page again, a stall of tens of milliseconds on the user-interface
// thread. Called once at the process start, before any thread starts: freed
// buffers stay in the heap and the next one reuses their pages. The heap then
// keeps its largest size until the process ends.
void KeepLargeBuffersInTheHeap();
