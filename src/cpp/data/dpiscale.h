#pragma once
// The interface is laid out for 96 dpi; sizes are multiplied by this factor.

// The primary screen's logical dpi divided by 96, computed on the first call (safe from any
// thread) and returned unchanged afterwards; 1.0 when there is no screen (no GUI application
// yet), so that callers never divide by or scale with 0.
double dpiScale();
