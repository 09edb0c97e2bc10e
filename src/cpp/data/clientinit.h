#pragma once
// Start-up of the client library: wiring that several of its parts depend on and that must be
// in place before the first of them runs, whichever that is (the ordinary-course job, a cover
// upload from the course dialog, the sliced-course uploader). The program calls it once
// before it shows a window; test programs call it before they use any of those parts.

namespace kx2 {

// Connects the process-wide upload engine and the object-storage client to the signed-in
// account, the user's choices and the system: the object-storage upload-service address comes
// from the account; the proxy is the one the user chose in the upload window, else the
// system's. All are read at every transfer, so that a new login or a changed choice is seen.
// Until this has run, both libraries refuse to transfer (with a logged error) rather than
// post to an empty address or past the chosen proxy.
// Idempotent and thread-safe: a second call installs the same wiring again.
void initClientLibrary();

// Whether initClientLibrary's wiring is in place in both libraries.
bool clientLibraryWired();

} // namespace kx2
