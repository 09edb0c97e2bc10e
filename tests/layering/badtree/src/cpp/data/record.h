#pragma once
#include "net/request.h"
#include "request.h"
