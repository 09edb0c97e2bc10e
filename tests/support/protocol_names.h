#pragma once
// The wire names live beside the client's request base, so that the client and the stand-in
// service read one header. Kept under this name for the tests that include it.
#include "wire/protocolnames.h"
