#pragma once
// The forms' compiled-in resources live in a static library, whose resource table is not
// registered by itself: main and the test fixtures call this once before the first window.
// Later calls change nothing.
void kxInitResources();
