#pragma once
#include "support.h"
