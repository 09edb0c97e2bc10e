#pragma once
#include "wire/names.h"
#include "request.h"
