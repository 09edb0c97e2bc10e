#pragma once
#include <framekit.h>
