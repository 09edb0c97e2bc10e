#pragma once
#include "net/request.h"
