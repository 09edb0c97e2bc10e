#pragma once
// What start-up writes into the bridge before the main window exists: the program's identity,
// the title and the mode chosen by the test marker file, the single-sign-on page and the
// crash-report address. main calls them in this order; the tests call them one by one.

#include <QString>

#include <string>

// The first line of the test marker file in folder (the application folder when empty), with
// white space trimmed at both ends and cut at the first NUL; "" when the file is missing,
// unreadable, empty or its first line is blank.
std::string readTestMarker(const QString &folder = QString());

// Writes the identity and mode options. The marker is looked for in markerFolder (the
// application folder when empty).
void configureBridge(const QString &markerFolder = QString());

// The crash-report upload address ("bug_report"): the setting, else its https default.
void configureBugReport();

// Points the object-storage client's instance-metadata lookups at the storage endpoint; must
// run before anything else starts.
void configureStorageEnvironment();

// Gives every library the program uses what it takes from the program: the upload engine
// and the object-storage client their service address and proxies (the user's choice, read
// at each transfer), and the media item the dialog that shows a course cover's transfer error.
// The libraries' other settable parts (message boxes, dialog openers, pickers, disk probes,
// CA file, waits) work as they are and stay untouched.
void wireLibraries();

// Everything start-up does once the application object exists and before the main window is
// made, in this order: the bridge, the compiled-in resources, the identity and mode options,
// the crash-report address and the libraries' wiring. main runs exactly this.
void startProgram(int argc, char **argv);
