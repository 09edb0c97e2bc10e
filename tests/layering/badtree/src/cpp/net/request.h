#pragma once
#include "data/record.h"
#include <uploadVideo/hlscmdctx.h>
