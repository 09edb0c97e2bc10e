#pragma once
// Start-up of the client library: wiring that several of its parts depend on and that must be
// in place before the first of them runs, whichever that is (the ordinary-course job, a cover
// upload from the course dialog, the sliced-course uploader). The program calls it once
// before it shows a window; test programs call it before they use any of those parts.

namespace kx2 {

// Connects the process-wide upload engine to the signed-in account and the system: the
// object-storage upload-service address comes from the account and the proxy from the
// system, both read at every upload so that a new login or a changed proxy is seen.
// Idempotent and thread-safe: a second call installs the same wiring again.
void initClientLibrary();

} // namespace kx2
