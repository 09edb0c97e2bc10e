#include "form.h"
#include "startup.h"
